import { useEffect, useReducer, useRef, useState } from 'preact/hooks';
import { installCcx, listenEvent, runInstaller, type Unsubscribe } from '../../bridge';
import { ADDRESSES } from '../../config/addresses';
import { useAppState } from '../../state';
import { useDownloadControl } from '../../supervisor/DownloadSupervisor';
import { followDownload, initialRunState, runReducer, type RunAction, type RunState } from './runState';

const COMPLETE_DELAY_MS = 1000;

const asText = (value: unknown) => (typeof value === 'string' ? value : String(value));

export interface InstallRun {
  run: RunState;
  offlineInstaller: string;
  /** A package installation call is outstanding. */
  installing: boolean;
  retryDownload(): void;
  retryInstall(): void;
  chooseAnotherLocation(): void;
}

/**
 * The installing page's work: shows the download as the shared state has it, runs the install
 * sequence once the package is there (extension first, then the package), follows the
 * installation events, and moves on to the completion page a second after the installation
 * reports completion.
 */
export function useInstallRun(): InstallRun {
  const app = useAppState();
  const downloads = useDownloadControl();
  const { state } = app;
  const [own, dispatch] = useReducer(runReducer, undefined, () => initialRunState(state.phase));
  const run = followDownload(own, state.phase, state.downloadError);
  const [subscribed, setSubscribed] = useState(false);
  const [installing, setInstalling] = useState(false);
  const gone = useRef(false);
  const started = useRef(false);
  // The sequence reads the shared state as it is when each call is made.
  const latest = useRef(state);
  latest.current = state;

  const startDownload = () => {
    // A package the core did not keep is fetched again, and then installed once more.
    started.current = false;
    dispatch({ type: 'download-restart' });
    downloads.restart();
  };

  const runPackage = async () => {
    const s = latest.current;
    dispatch({ type: 'package-start' });
    setInstalling(true);
    try {
      await runInstaller({ choices: s.installChoices, contentLocation: s.contentLocation, persona: s.persona });
      if (!gone.current) dispatch({ type: 'package-resolved' });
    } catch (reason) {
      if (!gone.current) {
        dispatch({ type: 'package-rejected', message: typeof reason === 'string' ? reason : 'Installation failed' });
      }
    } finally {
      if (!gone.current) setInstalling(false);
    }
  };

  const runSequence = async () => {
    dispatch({ type: 'sequence-start' });
    const s = latest.current;
    // An extension installed by an earlier attempt of this run is not installed again.
    if (s.installChoices.premiere_ccx && !s.ccxInstalled) {
      dispatch({ type: 'ccx-start' });
      try {
        await installCcx();
        if (gone.current) return;
        dispatch({ type: 'ccx-done' });
        app.ccxInstallSucceeded();
      } catch (reason) {
        if (gone.current) return;
        console.error('CCX installation failed:', reason);
        const message = asText(reason);
        dispatch({ type: 'ccx-failed', message });
        app.ccxInstallFailed(message);
        // The package installation goes on regardless.
      }
    }
    await runPackage();
  };

  // Subscriptions first: nothing is started before the page can hear how it goes.
  useEffect(() => {
    gone.current = false;
    const unsubscribes: Unsubscribe[] = [];
    const on = (name: string, handle: (payload: unknown) => void) =>
      listenEvent(name, (event) => {
        if (!gone.current) handle(event.payload);
      });
    const send = (action: RunAction) => dispatch(action);

    // Heard straight from the supervisor, so the log keeps the order of the events.
    unsubscribes.push(
      downloads.onCcxDownloadFailure((payload) => {
        if (!gone.current) send({ type: 'ccx-download-error', payload });
      }),
    );
    Promise.all([
      on('installer-progress', (payload) => {
        const { phase, message, kind, package_kept: packageKept, warning } = (payload ?? {}) as Record<string, unknown>;
        send({ type: 'installer-progress', phase, message, kind, packageKept, warning });
      }),
      on('installer-log', (payload) => send({ type: 'installer-log', lines: payload })),
      on('ccx-install-progress', (payload) => send({ type: 'ccx-install-progress', payload })),
    ]).then((offs) => {
      if (gone.current) {
        offs.forEach((off) => off());
        return;
      }
      unsubscribes.push(...offs);
      if (!latest.current.requestedDownload.installer) startDownload();
      setSubscribed(true);
    });

    return () => {
      gone.current = true;
      unsubscribes.splice(0).forEach((off) => off());
    };
  }, []);

  useEffect(() => {
    if (run.status !== 'waiting' || !subscribed || started.current) return;
    started.current = true;
    runSequence();
  }, [run.status, subscribed]);

  useEffect(() => {
    if (run.status !== 'complete') return;
    app.installationCompleted(run.warning);
    const timer = setTimeout(() => app.navigate('complete'), COMPLETE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [run.status]);

  const { platform } = state;
  const onWindows = platform.status === 'known' && platform.info?.os === 'windows';
  return {
    run,
    offlineInstaller: onWindows ? ADDRESSES.offlineInstallerWindows : ADDRESSES.offlineInstallerMac,
    installing,
    retryDownload: startDownload,
    retryInstall: () => {
      if (installing) return;
      dispatch({ type: 'package-retry' });
      runPackage();
    },
    chooseAnotherLocation: () => app.navigate('location'),
  };
}
