import { describe, expect, it } from 'vitest';
import { appReducer, INITIAL_STATE, type Action, type AppState } from '../../src/state';

const progress = { total_bytes: 2048, downloaded_bytes: 512, percent: 25, speed_bps: 10 };

describe('appReducer', () => {
  it('starts from the documented initial record', () => {
    expect(INITIAL_STATE).toEqual({
      currentPage: 'welcome',
      persona: null,
      installChoices: { standalone: true, vst2: true, vst3: true, au: true, aax: true, premiere_ccx: true },
      contentLocation: null,
      requestedDownload: { installer: false, ccx: false },
      phase: 'idle',
      downloadProgress: null,
      downloadRetry: null,
      installerMessage: null,
      error: null,
      ccxError: null,
      downloadError: null,
      ccxInstalled: false,
    });
  });

  const cases: [string, Action, Partial<AppState>][] = [
    ['NAVIGATE', { type: 'NAVIGATE', page: 'license' }, { currentPage: 'license', error: null }],
    ['SET_PERSONA', { type: 'SET_PERSONA', persona: 'composer' }, { persona: 'composer' }],
    ['SET_CONTENT_LOCATION', { type: 'SET_CONTENT_LOCATION', path: '/Volumes/Sounds' }, { contentLocation: '/Volumes/Sounds' }],
    ['SET_CONTENT_LOCATION null', { type: 'SET_CONTENT_LOCATION', path: null }, { contentLocation: null }],
    ['SET_PHASE', { type: 'SET_PHASE', phase: 'verifying' }, { phase: 'verifying' }],
    ['SET_DOWNLOAD_PROGRESS', { type: 'SET_DOWNLOAD_PROGRESS', progress }, { downloadProgress: progress }],
    ['SET_INSTALLER_MESSAGE', { type: 'SET_INSTALLER_MESSAGE', message: 'Copying' }, { installerMessage: 'Copying' }],
    ['SET_ERROR', { type: 'SET_ERROR', error: 'Download error: boom' }, { error: 'Download error: boom' }],
    ['CLEAR_ERROR', { type: 'CLEAR_ERROR' }, { error: null }],
    ['SET_CCX_ERROR', { type: 'SET_CCX_ERROR', error: 'UPIA missing' }, { ccxError: 'UPIA missing' }],
    ['SET_DOWNLOAD_ERROR', { type: 'SET_DOWNLOAD_ERROR', error: 'HTTP error: x' }, { downloadError: 'HTTP error: x' }],
    ['SET_CCX_INSTALLED', { type: 'SET_CCX_INSTALLED', installed: true }, { ccxInstalled: true }],
  ];

  // Start from a record where every field differs from what the actions write.
  const busy: AppState = {
    ...INITIAL_STATE,
    currentPage: 'location',
    persona: 'hobbyist',
    contentLocation: '/old',
    phase: 'downloading',
    installerMessage: 'old',
    error: 'Download error: old',
    ccxError: 'old',
    downloadError: 'old',
  };

  it.each(cases)('%s changes only its own fields', (_name, action, changed) => {
    const before = structuredClone(busy);
    const after = appReducer(busy, action);
    expect(after).toEqual({ ...busy, ...changed });
    expect(after).not.toBe(busy);
    expect(busy).toEqual(before); // never mutates
  });

  it('NAVIGATE clears an error set by a download failure but keeps the download error', () => {
    const message = 'Download error: HTTP 404 Not Found';
    const failed = [
      { type: 'SET_PHASE', phase: 'download-error' },
      { type: 'SET_ERROR', error: message },
      { type: 'SET_DOWNLOAD_ERROR', error: message },
    ].reduce((s, a) => appReducer(s, a as Action), INITIAL_STATE);
    const moved = appReducer(failed, { type: 'NAVIGATE', page: 'installing' });
    expect(moved.error).toBeNull();
    expect(moved.downloadError).toBe(message);
    expect(moved.phase).toBe('download-error');
  });

  it('keeps the last progress while a retry is pending and drops the retry once the download moves on', () => {
    const retry = { attempt: 2, retryAt: 1_000 };
    const downloading = appReducer(
      appReducer(INITIAL_STATE, { type: 'SET_PHASE', phase: 'downloading' }),
      { type: 'SET_DOWNLOAD_PROGRESS', progress },
    );
    const waiting = appReducer(downloading, { type: 'DOWNLOAD_RETRYING', retry });
    expect(waiting.downloadRetry).toEqual(retry);
    expect(waiting.downloadProgress).toEqual(progress);
    expect(appReducer(waiting, { type: 'SET_PHASE', phase: 'downloading' }).downloadRetry).toEqual(retry);
    expect(appReducer(waiting, { type: 'SET_DOWNLOAD_PROGRESS', progress }).downloadRetry).toBeNull();
    for (const phase of ['verifying', 'downloaded', 'download-error'] as const) {
      expect(appReducer(waiting, { type: 'SET_PHASE', phase }).downloadRetry).toBeNull();
    }
  });

  it('merges install choices field by field', () => {
    const next = appReducer(INITIAL_STATE, { type: 'UPDATE_INSTALL_CHOICES', choices: { au: false } });
    expect(next.installChoices).toEqual({
      standalone: true, vst2: true, vst3: true, au: false, aax: true, premiere_ccx: true,
    });
    const again = appReducer(next, { type: 'UPDATE_INSTALL_CHOICES', choices: { premiere_ccx: false, au: true } });
    expect(again.installChoices).toEqual({ ...next.installChoices, premiere_ccx: false, au: true });
  });

  it('merges download requests and keeps what was already requested', () => {
    const one = appReducer(INITIAL_STATE, { type: 'MARK_DOWNLOAD_REQUESTED', requested: { installer: true } });
    const two = appReducer(one, { type: 'MARK_DOWNLOAD_REQUESTED', requested: { ccx: true } });
    expect(two.requestedDownload).toEqual({ installer: true, ccx: true });
  });

  it('ignores undefined or foreign keys in merges so the records keep their shape', () => {
    const next = appReducer(INITIAL_STATE, {
      type: 'UPDATE_INSTALL_CHOICES',
      choices: { vst2: undefined, bogus: false } as never,
    });
    expect(next.installChoices).toEqual(INITIAL_STATE.installChoices);
  });

  it('returns the same record for an unknown action', () => {
    expect(appReducer(busy, { type: 'RESET_EVERYTHING' })).toBe(busy);
  });
});
