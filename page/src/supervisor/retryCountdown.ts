import { useEffect, useState } from 'preact/hooks';
import type { DownloadRetry } from '../state';

/** What the page says while the core waits to try the download again. */
export function retryText(retry: DownloadRetry, now: number): string {
  const seconds = Math.ceil((retry.retryAt - now) / 1000);
  return seconds > 0 ? `Connection lost \u2014 retrying in ${seconds} s` : 'Connection lost \u2014 retrying now';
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
  // The clock is read at render: `now` may predate a retry that just arrived.
  return retry ? retryText(retry, Math.max(now, Date.now())) : null;
}
