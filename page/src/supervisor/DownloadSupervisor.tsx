import { createContext, type ComponentChildren } from 'preact';
import { useContext, useEffect, useMemo, useRef } from 'preact/hooks';
import { bridgeAvailable, startInstallerDownload, subscribeEvent, type DownloadArgs, type Unsubscribe } from '../bridge';
import { installerRestartArgs, useAppState, type DownloadProgressEvent, type DownloadRetryEvent } from '../state';
import { retryFromEvent } from './retryCountdown';

export interface DownloadControl {
  /** Starts what Continue on the configuration page asks for (the extension, or a never started installer). */
  request(args: DownloadArgs): void;
  /** Fetches the installer again: after a failure, or when the package was refused at install time. */
  restart(): void;
}

const DownloadControlContext = createContext<DownloadControl | null>(null);

export function useDownloadControl(): DownloadControl {
  const control = useContext(DownloadControlContext);
  if (control === null) throw new Error('useDownloadControl must be used within DownloadSupervisor');
  return control;
}

/**
 * Always mounted with the shell, and the one owner of the download status: follows the core's
 * download events into the shared state, starts the installer download once as soon as the page
 * has loaded, and is the only place that starts it again.
 */
export function DownloadSupervisor({ children }: { children?: ComponentChildren }) {
  const { state, dispatch } = useAppState();
  const gone = useRef(false);
  // Starts read the shared state as it is when they are made.
  const latest = useRef(state);
  latest.current = state;

  const control = useMemo(() => {
    const failed = (message: unknown) => {
      if (gone.current) return;
      console.error('Download error:', message);
      dispatch({ type: 'downloadFailed', message: typeof message === 'string' ? message : String(message) });
    };
    // A start that fails sends no event, so its failure is reported here.
    const start = (args: DownloadArgs) => {
      dispatch({ type: 'downloadStarted', args });
      startInstallerDownload(args).catch(failed);
    };
    return {
      failed,
      start,
      // As before, a start from Continue that fails is not reported (the installer is normally started at load).
      request: (args: DownloadArgs) => {
        dispatch({ type: 'downloadStarted', args });
        startInstallerDownload(args).catch(() => {});
      },
      restart: () => {
        const s = latest.current;
        start(installerRestartArgs(s.requestedDownload, s.installChoices));
      },
    };
  }, []);

  useEffect(() => {
    gone.current = false;
    const unsubscribes: Unsubscribe[] = [];

    const handlers: [string, (payload: unknown) => void][] = [
      [
        'download-progress',
        (payload) => dispatch({ type: 'downloadProgressed', progress: payload as DownloadProgressEvent }),
      ],
      ['download-complete', () => dispatch({ type: 'downloadCompleted' })],
      ['download-verifying', () => dispatch({ type: 'downloadVerifying' })],
      ['download-error', control.failed],
      [
        'ccx-download-error',
        (payload) => {
          console.warn('CCX download failed:', payload);
          dispatch({ type: 'ccxDownloadFailed', payload });
        },
      ],
      [
        'download-retrying',
        (payload) =>
          dispatch({ type: 'downloadRetrying', retry: retryFromEvent(payload as DownloadRetryEvent, Date.now()) }),
      ],
    ];

    (async () => {
      // Every subscription is in place before the start request, so no event of this download
      // can be missed. One failure ends the chain; those already made stay.
      try {
        for (const [name, handle] of handlers) {
          const off = await subscribeEvent(name, (event) => {
            if (!gone.current) handle(event.payload);
          });
          if (gone.current) off();
          else unsubscribes.push(off);
        }
      } catch {
        // Without some events the page still works, only without their updates.
      }

      if (gone.current || !bridgeAvailable()) return;
      control.start({ includeInstaller: true, includeCcx: false });
    })();

    return () => {
      gone.current = true;
      unsubscribes.splice(0).forEach((off) => off());
    };
  }, []);

  return <DownloadControlContext.Provider value={control}>{children}</DownloadControlContext.Provider>;
}
