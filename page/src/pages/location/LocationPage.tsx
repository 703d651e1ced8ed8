import { useEffect, useReducer, useRef } from 'preact/hooks';
import { browseDirectory, checkContentLocationWritable, getDiskSpace, getExistingContentLocation } from '../../bridge';
import { useAppState } from '../../state';
import { PageColumn } from '../PageColumn';
import { PageIntro } from '../PageIntro';
import { DiskPanel } from './DiskPanel';
import { asDiskFigures, defaultLocationOf, installTarget } from './location';
import { diskPanelShown, initialLocationState, locationReducer, shownDisk } from './locationState';
import './location.css';

const CANNOT_WRITE = 'Cannot write to the selected location. Please choose a different directory.';

export function LocationPage() {
  const { state, dispatch } = useAppState();
  const [view, dispatchView] = useReducer(locationReducer, state.contentLocation, initialLocationState);
  const { platform } = state;
  const defaultPath = defaultLocationOf(platform);

  // Answers arrive after awaits: none is taken once the page is gone, and a check's answer is
  // read against the folder on show when it comes.
  const gone = useRef(false);
  const latest = useRef(view);
  latest.current = view;
  useEffect(
    () => () => {
      gone.current = true;
    },
    [],
  );

  useEffect(() => {
    // The default folder depends on the platform; a failed call leaves the macOS one.
    if (platform.status === 'pending') return;
    (async () => {
      // A failed call leaves what is known; the page never stays loading for good.
      let recorded: string | null = null;
      try {
        const answer = await getExistingContentLocation();
        if (typeof answer === 'string' && answer.trim() !== '') recorded = answer;
      } catch {}
      if (!gone.current) dispatchView({ type: 'locationLoaded', recorded, defaultPath });
    })();
  }, [platform.status]);

  const { figuresWanted } = view;
  useEffect(() => {
    if (figuresWanted === null) return;
    const { path } = figuresWanted;
    getDiskSpace(path)
      .then(asDiskFigures, () => null)
      .then((disk) => {
        if (!gone.current) dispatchView({ type: 'diskSpaceAnswered', path, disk });
      });
  }, [figuresWanted]);

  const browse = async () => {
    dispatchView({ type: 'pickerOpened' });
    let picked: string | null = null;
    try {
      const answer = await browseDirectory(view.shown || defaultPath);
      if (typeof answer === 'string' && answer !== '') picked = answer;
    } catch {
      // A picker that could not open leaves the page as it was.
    }
    if (!gone.current) dispatchView({ type: 'pickerClosed', path: picked });
  };

  const install = async () => {
    const target = installTarget(view.shown, defaultPath, view.recorded);
    if (target.check && target.location !== null) {
      const tested = view.shown;
      dispatchView({ type: 'checkStarted' });
      let failure: string | null = null;
      try {
        await checkContentLocationWritable(target.location);
      } catch (reason) {
        failure = typeof reason === 'string' ? reason : CANNOT_WRITE;
      }
      if (gone.current) return; // the user went back meanwhile
      dispatchView({ type: 'checkAnswered', path: tested, failure });
      if (failure !== null || latest.current.shown !== tested) return;
    }
    dispatch({ type: 'contentLocationChosen', path: target.location });
    dispatch({ type: 'navigated', page: 'installing' });
  };

  const loading = view.activity === 'loading';
  const busy = view.activity !== null;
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
            {loading ? 'Loading...' : view.shown}
          </div>
        </div>
        <button type="button" class="btn-secondary path-row__browse" disabled={busy} onClick={browse}>
          Browse
        </button>
      </div>
      {!loading && view.shown !== defaultPath && (
        <button
          type="button"
          class="text-button reset-button"
          disabled={busy}
          onClick={() => dispatchView({ type: 'folderChosen', path: defaultPath })}
        >
          Reset to default
        </button>
      )}
      {diskPanelShown(view) && <DiskPanel disk={shownDisk(view)} />}
      {view.validation !== null && (
        <div class="validation" role="alert" aria-label="Error message" tabIndex={0}>
          {view.validation}
        </div>
      )}
      <button type="button" class="btn-primary btn-block" disabled={busy} onClick={install}>
        {view.activity === 'checking' ? 'Checking...' : 'Install'}
      </button>
    </PageColumn>
  );
}
