import { useEffect, useRef, useState } from 'preact/hooks';
import { browseDirectory, checkContentLocationWritable, getDiskSpace, getExistingContentLocation } from '../../bridge';
import { useAppState } from '../../state';
import { PageColumn } from '../PageColumn';
import { PageIntro } from '../PageIntro';
import { DiskPanel } from './DiskPanel';
import { asDiskFigures, defaultLocationFor, installTarget, MAC_DEFAULT_LOCATION, type DiskFigures } from './location';
import './location.css';

const CANNOT_WRITE = 'Cannot write to the selected location. Please choose a different directory.';

export function LocationPage() {
  const { state, navigate, setContentLocation } = useAppState();
  const [shown, setShown] = useState(state.contentLocation ?? '');
  const [defaultPath, setDefaultPath] = useState(MAC_DEFAULT_LOCATION);
  const [recorded, setRecorded] = useState<string | null>(null);
  // Figures belong to the folder they were asked for and show only while it is shown.
  const [figures, setFigures] = useState<{ path: string; disk: DiskFigures } | null>(null);
  const [figuresPending, setFiguresPending] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const [validation, setValidation] = useState<string | null>(null);
  const [checking, setChecking] = useState(false);
  const [browsing, setBrowsing] = useState(false);

  // Answers arrive after awaits; these refs say whether they still concern what is on show.
  const gone = useRef(false);
  const shownRef = useRef(shown);
  const show = (path: string) => {
    shownRef.current = path;
    setShown(path);
  };

  const requestFigures = (path: string) => {
    setFiguresPending(path);
    getDiskSpace(path)
      .then((answer) => {
        const disk = asDiskFigures(answer);
        if (!gone.current && disk && shownRef.current === path) setFigures({ path, disk });
      })
      .catch(() => {})
      .finally(() => {
        if (!gone.current) setFiguresPending((pending) => (pending === path ? null : pending));
      });
  };

  const { platform } = state;
  useEffect(() => {
    // The default folder depends on the platform; a failed call leaves the macOS one.
    if (platform.status === 'pending') return;
    gone.current = false;
    (async () => {
      // A failed call leaves what is known; the page never stays loading for good.
      const def = platform.status === 'known' ? defaultLocationFor(platform.info?.os) : MAC_DEFAULT_LOCATION;
      setDefaultPath(def);

      let existing: string | null = null;
      try {
        const answer = await getExistingContentLocation();
        if (typeof answer === 'string' && answer.trim() !== '') existing = answer;
      } catch {}
      if (gone.current) return;
      setRecorded(existing);
      if (existing !== null) show(existing);
      else if (state.contentLocation === null) show(def);
      setLoading(false);
      requestFigures(shownRef.current || def);
    })();
    return () => {
      gone.current = true;
    };
  }, [platform.status]);

  const choose = (path: string) => {
    show(path);
    setValidation(null); // it named the folder that is no longer shown
    requestFigures(path);
  };

  const browse = async () => {
    setBrowsing(true);
    try {
      const picked = await browseDirectory(shownRef.current || defaultPath);
      if (!gone.current && typeof picked === 'string' && picked !== '') choose(picked);
    } catch {
      // A picker that could not open leaves the page as it was.
    } finally {
      if (!gone.current) setBrowsing(false);
    }
  };

  const install = async () => {
    const target = installTarget(shown, defaultPath, recorded);
    if (target.check && target.location !== null) {
      const tested = shownRef.current;
      setChecking(true);
      setValidation(null);
      let failure: string | null = null;
      try {
        await checkContentLocationWritable(target.location);
      } catch (reason) {
        failure = typeof reason === 'string' ? reason : CANNOT_WRITE;
      }
      if (gone.current) return; // the user went back meanwhile
      setChecking(false);
      if (shownRef.current !== tested) return; // the answer is about a folder no longer shown
      if (failure !== null) {
        setValidation(failure);
        return;
      }
    }
    setContentLocation(target.location);
    navigate('installing');
  };

  const busy = loading || checking || browsing;
  const disk = figures && figures.path === shown ? figures.disk : null;
  return (
    <PageColumn page="location">
      <PageIntro
        heading="Content location"
        text="Choose where to store Quorel Studio's sound library and factory assets. You can move this later from within the app."
        gap="xl"
      />
      <p id="content-location-caption" class="field-caption">
        Sample library directory
      </p>
      <div class="path-row">
        {/* Read-only and wrapping, so a long path is shown whole rather than cut off. The text
            scrolls inside the field's padding, so no line shows half. */}
        <div class="input-field path-row__field">
          <div
            id="content-location"
            class="path-row__text"
            role="textbox"
            aria-readonly="true"
            aria-labelledby="content-location-caption"
            tabIndex={0}
          >
            {loading ? 'Loading...' : shown}
          </div>
        </div>
        <button type="button" class="btn-secondary path-row__browse" disabled={busy} onClick={browse}>
          Browse
        </button>
      </div>
      {!loading && shown !== defaultPath && (
        <button
          type="button"
          class="text-button reset-button"
          disabled={checking || browsing}
          onClick={() => choose(defaultPath)}
        >
          Reset to default
        </button>
      )}
      {!loading && figuresPending !== shown && <DiskPanel disk={disk} />}
      {validation !== null && (
        <div class="validation" role="alert" aria-label="Error message" tabIndex={0}>
          {validation}
        </div>
      )}
      <button type="button" class="btn-primary btn-block" disabled={busy} onClick={install}>
        {checking ? 'Checking...' : 'Install'}
      </button>
    </PageColumn>
  );
}
