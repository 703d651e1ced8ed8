import { useEffect, useRef, useState } from 'preact/hooks';
import { installCcx, listenEvent, runInstaller, type Unsubscribe } from '../../bridge';
import { ADDRESSES } from '../../config/addresses';
import { followDownload, useAppState, type RunState } from '../../state';
import { useDownloadControl } from '../../supervisor/DownloadSupervisor';

const COMPLETE_DELAY_MS = 1000;

const asText = (value: unknown) => (typeof value === 'string' ? value : String(value));

export interface InstallRun {
  /** The run as shown: its own state, or the download's while it follows it. */
  run: RunState;
  offlineInstaller: string;
  retryDownload(): void;
  retryInstall(): void;
  chooseAnotherLocation(): void;
}

/**
 * The installing page's work: runs the install sequence once the package is there (extension
 * first, then the package), passes the installation's events on to the shared state, and moves
 * on to the completion page a second after the installation completed. The run itself is the
 * shared state's.
 */
export function useInstallRun(): InstallRun {
  const { state, dispatch } = useAppState();
  const downloads = useDownloadControl();
  const run = followDownload(state.run, state.phase, state.downloadError);
  const [subscribed, setSubscribed] = useState(false);
  const gone = useRef(false);
  const started = useRef(false);
  // The sequence reads the shared state as it is when each call is made.
  const latest = useRef(state);
  latest.current = state;

  const startDownload = () => {
    // A package the core did not keep is fetched again, and then installed once more.
    started.current = false;
    downloads.restart();
  };

  // Whoever starts the call has already said so in the shared state.
  const installPackage = async () => {
    const s = latest.current;
    try {
      await runInstaller({ choices: s.installChoices, contentLocation: s.contentLocation, persona: s.persona });
      if (!gone.current) dispatch({ type: 'packageInstallSucceeded' });
    } catch (reason) {
      const message = typeof reason === 'string' ? reason : 'Installation failed';
      if (!gone.current) dispatch({ type: 'packageInstallFailed', message });
    }
  };

  const runSequence = async () => {
    const s = latest.current;
    // An extension installed by an earlier attempt of this run is not installed again.
    const ccx = s.installChoices.premiere_ccx && !s.ccxInstalled;
    dispatch({ type: 'installStarted', ccx });
    if (ccx) {
      try {
        await installCcx();
        if (gone.current) return;
        dispatch({ type: 'ccxInstallSucceeded' });
      } catch (reason) {
        if (gone.current) return;
        console.error('CCX installation failed:', reason);
        // The package installation goes on regardless.
        dispatch({ type: 'ccxInstallFailed', message: asText(reason) });
      }
      dispatch({ type: 'packageInstallStarted' });
    }
    await installPackage();
  };

  // Subscriptions first: nothing is started before the page can hear how it goes.
  useEffect(() => {
    gone.current = false;
    const unsubscribes: Unsubscribe[] = [];
    const on = (name: string, handle: (payload: unknown) => void) =>
      listenEvent(name, (event) => {
        if (!gone.current) handle(event.payload);
      });

    Promise.all([
      on('installer-progress', (payload) => dispatch({ type: 'installerProgressed', payload })),
      on('installer-log', (lines) => dispatch({ type: 'installerLogged', lines })),
      on('ccx-install-progress', (payload) => dispatch({ type: 'ccxInstallProgressed', payload })),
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
    const timer = setTimeout(() => dispatch({ type: 'navigated', page: 'complete' }), COMPLETE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [run.status]);

  const { platform } = state;
  const onWindows = platform.status === 'known' && platform.info?.os === 'windows';
  return {
    run,
    offlineInstaller: onWindows ? ADDRESSES.offlineInstallerWindows : ADDRESSES.offlineInstallerMac,
    retryDownload: startDownload,
    retryInstall: () => {
      if (run.packageCallPending) return;
      dispatch({ type: 'installRetried' });
      installPackage();
    },
    chooseAnotherLocation: () => dispatch({ type: 'navigated', page: 'location' }),
  };
}
