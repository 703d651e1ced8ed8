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
      installWarning: null,
      platform: { status: 'pending' },
    });
  });

  const cases: [string, Action, Partial<AppState>][] = [
    ['NAVIGATE', { type: 'NAVIGATE', page: 'license' }, { currentPage: 'license', error: null }],
    ['SET_PERSONA', { type: 'SET_PERSONA', persona: 'composer' }, { persona: 'composer' }],
    ['SET_CONTENT_LOCATION', { type: 'SET_CONTENT_LOCATION', path: '/Volumes/Sounds' }, { contentLocation: '/Volumes/Sounds' }],
    ['SET_CONTENT_LOCATION null', { type: 'SET_CONTENT_LOCATION', path: null }, { contentLocation: null }],
    ['DOWNLOAD_STARTED of the installer', { type: 'DOWNLOAD_STARTED', args: { includeInstaller: true, includeCcx: false } },
      { requestedDownload: { installer: true, ccx: false }, phase: 'downloading', downloadProgress: null, error: null,
        downloadError: null }],
    ['DOWNLOAD_STARTED of the extension alone', { type: 'DOWNLOAD_STARTED', args: { includeInstaller: false, includeCcx: true } },
      { requestedDownload: { installer: false, ccx: true } }],
    ['DOWNLOAD_PROGRESSED', { type: 'DOWNLOAD_PROGRESSED', progress }, { downloadProgress: progress }],
    ['DOWNLOAD_VERIFYING', { type: 'DOWNLOAD_VERIFYING' }, { phase: 'verifying' }],
    ['DOWNLOAD_COMPLETED', { type: 'DOWNLOAD_COMPLETED' }, { phase: 'downloaded', downloadError: null }],
    ['DOWNLOAD_FAILED', { type: 'DOWNLOAD_FAILED', message: 'HTTP error: x' },
      { phase: 'download-error', error: 'HTTP error: x', downloadError: 'HTTP error: x' }],
    ['CCX_INSTALL_SUCCEEDED', { type: 'CCX_INSTALL_SUCCEEDED' }, { ccxInstalled: true, ccxError: null }],
    ['CCX_INSTALL_FAILED', { type: 'CCX_INSTALL_FAILED', message: 'UPIA missing' }, { ccxError: 'UPIA missing' }],
    ['INSTALLATION_COMPLETED', { type: 'INSTALLATION_COMPLETED', warning: null }, { phase: 'complete', installWarning: null }],
    ['INSTALLATION_COMPLETED with a warning', { type: 'INSTALLATION_COMPLETED', warning: 'Create the folder' },
      { phase: 'complete', installWarning: 'Create the folder' }],
    ['SET_INSTALLER_MESSAGE', { type: 'SET_INSTALLER_MESSAGE', message: 'Copying' }, { installerMessage: 'Copying' }],
    ['PLATFORM_KNOWN', { type: 'PLATFORM_KNOWN', platform: { status: 'known', info: { os: 'macos' } } },
      { platform: { status: 'known', info: { os: 'macos' } } }],
  ];

  // Start from a record where every field differs from what the actions write.
  const busy: AppState = {
    ...INITIAL_STATE,
    currentPage: 'location',
    persona: 'hobbyist',
    contentLocation: '/old',
    phase: 'idle',
    downloadProgress: { ...progress, downloaded_bytes: 1 },
    installerMessage: 'old',
    error: 'Download error: old',
    ccxError: 'old',
    downloadError: 'old',
    installWarning: 'old',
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
    const failed = appReducer(INITIAL_STATE, { type: 'DOWNLOAD_FAILED', message });
    const moved = appReducer(failed, { type: 'NAVIGATE', page: 'installing' });
    expect(moved.error).toBeNull();
    expect(moved.downloadError).toBe(message);
    expect(moved.phase).toBe('download-error');
  });

  it('keeps the last progress while a retry is pending and drops the retry once the download moves on', () => {
    const retry = { attempt: 2, retryAt: 1_000, cause: 'connection-lost', host: 'storage.example' } as const;
    const start: Action = { type: 'DOWNLOAD_STARTED', args: { includeInstaller: true, includeCcx: false } };
    const downloading = appReducer(appReducer(INITIAL_STATE, start), { type: 'DOWNLOAD_PROGRESSED', progress });
    const waiting = appReducer(downloading, { type: 'DOWNLOAD_RETRYING', retry });
    expect(waiting.downloadRetry).toEqual(retry);
    expect(waiting.downloadProgress).toEqual(progress);
    expect(appReducer(waiting, { type: 'DOWNLOAD_PROGRESSED', progress }).downloadRetry).toBeNull();
    const moves: Action[] = [
      { type: 'DOWNLOAD_VERIFYING' },
      { type: 'DOWNLOAD_COMPLETED' },
      { type: 'DOWNLOAD_FAILED', message: 'x' },
      { type: 'INSTALLATION_COMPLETED', warning: null },
    ];
    for (const move of moves) expect(appReducer(waiting, move).downloadRetry).toBeNull();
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
    const one = appReducer(INITIAL_STATE, { type: 'DOWNLOAD_STARTED', args: { includeInstaller: true, includeCcx: false } });
    const two = appReducer(one, { type: 'DOWNLOAD_STARTED', args: { includeInstaller: false, includeCcx: true } });
    expect(two.requestedDownload).toEqual({ installer: true, ccx: true });
    expect(two.phase).toBe('downloading');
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
