import { useEffect, useState } from 'preact/hooks';
import type { DownloadRetry, DownloadRetryEvent, RetryCause } from '../state';

const CAUSES: readonly RetryCause[] = ['unreachable', 'connection-lost', 'busy'];

/** The wait a `download-retrying` event announces, on the page's clock (`now`). */
export function retryFromEvent(event: DownloadRetryEvent, now: number): DownloadRetry {
  const { attempt, delay_ms, cause, host } = event;
  return {
    attempt,
    retryAt: now + (Number(delay_ms) || 0),
    // A cause this page does not know reads as the one it always said.
    cause: CAUSES.includes(cause) ? cause : 'connection-lost',
    host: typeof host === 'string' ? host : '',
  };
}

function whatHappened(retry: DownloadRetry): string {
  switch (retry.cause) {
    case 'unreachable':
      return `Cannot reach ${retry.host || 'the server'}`;
    case 'busy':
      return 'The server is busy';
    case 'connection-lost':
      return 'Connection lost';
  }
}

/** What the page says while the core waits to try the download again. */
export function retryText(retry: DownloadRetry, now: number): string {
  const seconds = Math.ceil((retry.retryAt - now) / 1000);
  return `${whatHappened(retry)} \u2014 ${seconds > 0 ? `retrying in ${seconds} s` : 'retrying now'}`;
}

/** `retryText` kept current once a second; null when no retry is pending. */
export function useRetryText(retry: DownloadRetry | null): string | null {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!retry) return undefined;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [retry]);
  // The clock of the last tick may predate this wait: never count from before it began.
  return retry ? retryText(retry, Math.max(now, Date.now())) : null;
}
