import { useEffect } from 'preact/hooks';
import { bridgeAvailable, invokeCommand, subscribeEvent, type Unsubscribe } from '../bridge';
import { useAppState, type DownloadProgressEvent, type DownloadRetryEvent } from '../state';

/**
 * Always mounted with the shell: follows the installer download through the core's events
 * into the shared state, and starts that download once, as soon as the page has loaded.
 */
export function DownloadSupervisor() {
  const { setDownloadProgress, downloadRetrying, setPhase, setError, setDownloadError, markDownloadRequested } =
    useAppState();

  useEffect(() => {
    let gone = false;
    const unsubscribes: Unsubscribe[] = [];

    const failed = (message: unknown) => {
      const text = typeof message === 'string' ? message : String(message);
      console.error('Download error:', message);
      setPhase('download-error');
      setError(text);
      setDownloadError(text);
    };

    const handlers: [string, (payload: unknown) => void][] = [
      ['download-progress', (payload) => setDownloadProgress(payload as DownloadProgressEvent)],
      [
        'download-complete',
        () => {
          setPhase('downloaded');
          setDownloadError(null);
        },
      ],
      ['download-verifying', () => setPhase('verifying')],
      ['download-error', failed],
      ['ccx-download-error', (payload) => console.warn('CCX download failed:', payload)],
      [
        'download-retrying',
        (payload) => {
          const { attempt, delay_ms } = payload as DownloadRetryEvent;
          downloadRetrying({ attempt, retryAt: Date.now() + (Number(delay_ms) || 0) });
        },
      ],
    ];

    (async () => {
      // Every subscription is in place before the start request, so no event of this download
      // can be missed. One failure ends the chain; those already made stay.
      try {
        for (const [name, handle] of handlers) {
          const off = await subscribeEvent(name, (event) => {
            if (!gone) handle(event.payload);
          });
          if (gone) off();
          else unsubscribes.push(off);
        }
      } catch {
        // Without some events the page still works, only without their updates.
      }

      if (gone || !bridgeAvailable()) return;
      setPhase('downloading');
      invokeCommand('start_installer_download', { includeInstaller: true, includeCcx: false }).catch((reason) => {
        // A start that fails sends no event, so the failure would otherwise never surface.
        if (!gone) failed(reason);
      });
      markDownloadRequested({ installer: true });
    })();

    return () => {
      gone = true;
      unsubscribes.splice(0).forEach((off) => off());
    };
  }, []);

  return null;
}
