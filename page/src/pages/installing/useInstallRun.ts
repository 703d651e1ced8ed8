import { useEffect, useReducer, useRef, useState } from 'preact/hooks';
import { invokeCommand, listenEvent, type Unsubscribe } from '../../bridge';
import { ADDRESSES } from '../../config/addresses';
import { installerRestartArgs, useAppState, type DownloadProgressEvent } from '../../state';
import { initialRunState, runReducer, type RunAction, type RunState } from './runState';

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
 * The installing page's work: follows the download and installation events, runs the install
 * sequence once the package is there (extension first, then the package), and moves on to the
 * completion page a second after the installation reports completion.
 */
export function useInstallRun(): InstallRun {
  const app = useAppState();
  const { state } = app;
  const [run, dispatch] = useReducer(runReducer, undefined, () =>
    initialRunState(state.phase, state.error ?? state.downloadError),
  );
  const [offlineInstaller, setOfflineInstaller] = useState(ADDRESSES.offlineInstallerMac);
  const [subscribed, setSubscribed] = useState(false);
  const [installing, setInstalling] = useState(false);
  const gone = useRef(false);
  const started = useRef(false);
  // The sequence reads the shared state as it is when each call is made.
  const latest = useRef(state);
  latest.current = state;

  const startDownload = () => {
    const s = latest.current;
    // A package refused at install time is fetched again, and then installed once more.
    started.current = false;
    dispatch({ type: 'download-restart' });
    app.setDownloadError(null);
    app.clearError();
    app.setDownloadProgress(null);
    app.setPhase('downloading');
    app.markDownloadRequested({ installer: true });
    invokeCommand('start_installer_download', { ...installerRestartArgs(s.requestedDownload, s.installChoices) }).catch(
      (reason) => {
        // A start that fails sends no event; without this the page would wait for good.
        if (gone.current) return;
        const message = asText(reason);
        dispatch({ type: 'download-error', message });
        app.setPhase('download-error');
        app.setDownloadError(message);
      },
    );
  };

  const runPackage = async () => {
    const s = latest.current;
    dispatch({ type: 'package-start' });
    setInstalling(true);
    try {
      await invokeCommand('run_installer', {
        choices: s.installChoices,
        contentLocation: s.contentLocation,
        persona: s.persona,
      });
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
        await invokeCommand('install_ccx');
        if (gone.current) return;
        dispatch({ type: 'ccx-done' });
        app.setCcxInstalled(true);
        app.setCcxError(null);
      } catch (reason) {
        if (gone.current) return;
        console.error('CCX installation failed:', reason);
        const message = asText(reason);
        dispatch({ type: 'ccx-failed', message });
        app.setCcxError(message);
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

    invokeCommand<{ os?: unknown } | null>('get_platform_info')
      .then((info) => {
        if (!gone.current && info?.os === 'windows') setOfflineInstaller(ADDRESSES.offlineInstallerWindows);
      })
      .catch(() => {});

    Promise.all([
      on('download-progress', (payload) => app.setDownloadProgress(payload as DownloadProgressEvent)),
      on('download-complete', () => {
        app.setPhase('downloaded');
        send({ type: 'download-complete' });
      }),
      on('download-error', (payload) => send({ type: 'download-error', message: asText(payload) })),
      on('download-verifying', () => send({ type: 'download-verifying' })),
      on('installer-progress', (payload) => {
        const { phase, message, kind } = (payload ?? {}) as { phase?: unknown; message?: unknown; kind?: unknown };
        send({ type: 'installer-progress', phase, message, kind });
      }),
      on('installer-log', (payload) => send({ type: 'installer-log', lines: payload })),
      on('ccx-download-error', (payload) => send({ type: 'ccx-download-error', payload })),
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

  // The shared phase may already tell what the page's own events did not (they came earlier).
  useEffect(() => {
    dispatch({ type: 'phase', phase: state.phase, storedError: state.error ?? state.downloadError });
  }, [state.phase, state.error, state.downloadError]);

  useEffect(() => {
    if (run.status !== 'waiting' || !subscribed || started.current) return;
    started.current = true;
    runSequence();
  }, [run.status, subscribed]);

  useEffect(() => {
    if (run.status !== 'complete') return;
    app.setPhase('complete');
    const timer = setTimeout(() => app.navigate('complete'), COMPLETE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [run.status]);

  return {
    run,
    offlineInstaller,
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
