import { describe, expect, it } from 'vitest';
import { retryText } from '../../src/supervisor/retryCountdown';

describe('retryText', () => {
  it('counts the wait down in whole seconds, rounding up, then says it retries now', () => {
    const retry = { attempt: 2, retryAt: 10_000 };
    expect(retryText(retry, 2_000)).toBe('Connection lost \u2014 retrying in 8 s');
    expect(retryText(retry, 9_001)).toBe('Connection lost \u2014 retrying in 1 s');
    expect(retryText(retry, 10_000)).toBe('Connection lost \u2014 retrying now');
    expect(retryText(retry, 12_000)).toBe('Connection lost \u2014 retrying now');
  });
});
