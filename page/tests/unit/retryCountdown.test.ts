import { describe, expect, it } from 'vitest';
import type { DownloadRetry, DownloadRetryEvent } from '../../src/state';
import { retryFromEvent, retryText } from '../../src/supervisor/retryCountdown';

describe('retryText', () => {
  const wait = (cause: DownloadRetry['cause'], host = 'storage.example'): DownloadRetry => ({
    attempt: 2,
    retryAt: 10_000,
    cause,
    host,
  });

  it('counts the wait down in whole seconds, rounding up, then says it retries now', () => {
    const retry = wait('connection-lost');
    expect(retryText(retry, 2_000)).toBe('Connection lost \u2014 retrying in 8 s');
    expect(retryText(retry, 9_001)).toBe('Connection lost \u2014 retrying in 1 s');
    expect(retryText(retry, 10_000)).toBe('Connection lost \u2014 retrying now');
    expect(retryText(retry, 12_000)).toBe('Connection lost \u2014 retrying now');
  });

  it.each([
    ['unreachable', 'Cannot reach storage.example \u2014 retrying in 3 s', 'Cannot reach storage.example \u2014 retrying now'],
    ['connection-lost', 'Connection lost \u2014 retrying in 3 s', 'Connection lost \u2014 retrying now'],
    ['busy', 'The server is busy \u2014 retrying in 3 s', 'The server is busy \u2014 retrying now'],
  ] as const)('says what the failed try met: %s', (cause, waiting, now) => {
    expect(retryText(wait(cause), 7_000)).toBe(waiting);
    expect(retryText(wait(cause), 10_000)).toBe(now);
  });

  it('names no host it was not told', () => {
    expect(retryText(wait('unreachable', ''), 7_000)).toBe('Cannot reach the server \u2014 retrying in 3 s');
  });
});

describe('retryFromEvent', () => {
  const event = (members: Partial<DownloadRetryEvent>): DownloadRetryEvent => ({
    attempt: 2,
    delay_ms: 1500,
    reason: 'HTTP error: Could not resolve host: storage.example',
    cause: 'unreachable',
    host: 'storage.example',
    ...members,
  });

  it('puts the wait on the page clock and keeps what the try met', () => {
    expect(retryFromEvent(event({}), 1_000)).toEqual({
      attempt: 2,
      retryAt: 2_500,
      cause: 'unreachable',
      host: 'storage.example',
    });
  });

  it('reads a cause it does not know, or a missing host, as the plain forms', () => {
    const odd = { ...event({}), cause: 'solar-flare', host: undefined } as unknown as DownloadRetryEvent;
    expect(retryFromEvent(odd, 0)).toMatchObject({ cause: 'connection-lost', host: '' });
  });
});
