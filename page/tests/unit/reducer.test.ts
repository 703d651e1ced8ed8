import { describe, expect, it } from 'vitest';
import { appReducer, INITIAL_RUN, INITIAL_STATE, type Action, type AppState } from '../../src/state';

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
      ccxError: null,
      downloadError: null,
      ccxInstalled: false,
      installWarning: null,
      platform: { status: 'pending' },
      run: {
        status: 'downloading',
        stage: null,
        error: null,
        errorSource: null,
        errorKind: null,
        errorPackageKept: null,
        packageCallPending: false,
        log: [],
      },
    });
  });

  // Start from a record where every field differs from what the actions write.
  const busy: AppState = {
    ...INITIAL_STATE,
    currentPage: 'location',
    persona: 'hobbyist',
    contentLocation: '/old',
    phase: 'idle',
    downloadProgress: { ...progress, downloaded_bytes: 1 },
    ccxError: 'old',
    downloadError: 'old',
    installWarning: 'old',
    run: { ...INITIAL_RUN, status: 'installing', stage: 'old', log: ['old'] },
  };
  const complete = (warning?: string): Action => ({
    type: 'installerProgressed',
    payload: { phase: 'complete', message: 'Installation complete!', warning },
  });

  const cases: [string, Action, Partial<AppState>][] = [
    ['navigated', { type: 'navigated', page: 'license' }, { currentPage: 'license' }],
    ['navigated to the installing page, which opens a new run', { type: 'navigated', page: 'installing' },
      { currentPage: 'installing', run: INITIAL_RUN }],
    ['personaChosen', { type: 'personaChosen', persona: 'composer' }, { persona: 'composer' }],
    ['contentLocationChosen', { type: 'contentLocationChosen', path: '/Volumes/Sounds' }, { contentLocation: '/Volumes/Sounds' }],
    ['contentLocationChosen null', { type: 'contentLocationChosen', path: null }, { contentLocation: null }],
    ['downloadStarted of the installer', { type: 'downloadStarted', args: { includeInstaller: true, includeCcx: false } },
      { requestedDownload: { installer: true, ccx: false }, phase: 'downloading', downloadProgress: null,
        downloadError: null, run: { ...busy.run, status: 'downloading', stage: null } }],
    ['downloadStarted of the extension alone', { type: 'downloadStarted', args: { includeInstaller: false, includeCcx: true } },
      { requestedDownload: { installer: false, ccx: true } }],
    ['downloadProgressed', { type: 'downloadProgressed', progress }, { downloadProgress: progress }],
    ['downloadVerifying', { type: 'downloadVerifying' }, { phase: 'verifying' }],
    ['downloadCompleted', { type: 'downloadCompleted' }, { phase: 'downloaded', downloadError: null }],
    ['downloadFailed', { type: 'downloadFailed', message: 'HTTP error: x' },
      { phase: 'download-error', downloadError: 'HTTP error: x' }],
    ['ccxDownloadFailed', { type: 'ccxDownloadFailed', payload: 'HTTP error: y' },
      { run: { ...busy.run, log: ['old', '⚠ CCX download: HTTP error: y'] } }],
    ['ccxInstallSucceeded', { type: 'ccxInstallSucceeded' },
      { ccxInstalled: true, ccxError: null, run: { ...busy.run, log: ['old', '✓ Premiere Pro extension installed successfully'] } }],
    ['ccxInstallFailed', { type: 'ccxInstallFailed', message: 'UPIA missing' }, {
      ccxError: 'UPIA missing',
      run: { ...busy.run, log: ['old', '⚠ Premiere Pro extension installation failed: UPIA missing',
        'You can install the extension manually later from Adobe Exchange'] },
    }],
    ['installerProgressed to completion', complete(),
      { installWarning: null, run: { ...busy.run, status: 'complete', stage: 'Installation complete!' } }],
    ['installerProgressed to completion with a warning', complete('Create the folder'),
      { installWarning: 'Create the folder', run: { ...busy.run, status: 'complete', stage: 'Installation complete!' } }],
    ['platformKnown', { type: 'platformKnown', platform: { status: 'known', info: { os: 'macos' } } },
      { platform: { status: 'known', info: { os: 'macos' } } }],
  ];

  it.each(cases)('%s changes only its own fields', (_name, action, changed) => {
    const before = structuredClone(busy);
    const after = appReducer(busy, action);
    expect(after).toEqual({ ...busy, ...changed });
    expect(after).not.toBe(busy);
    expect(busy).toEqual(before); // never mutates
  });

  it('navigating keeps a download failure', () => {
    const message = 'Download error: HTTP 404 Not Found';
    const failed = appReducer(INITIAL_STATE, { type: 'downloadFailed', message });
    const moved = appReducer(failed, { type: 'navigated', page: 'installing' });
    expect(moved.downloadError).toBe(message);
    expect(moved.phase).toBe('download-error');
  });

  it('keeps the last progress while a retry is pending and drops the retry once the download moves on', () => {
    const retry = { attempt: 2, retryAt: 1_000, cause: 'connection-lost', host: 'storage.example' } as const;
    const start: Action = { type: 'downloadStarted', args: { includeInstaller: true, includeCcx: false } };
    const downloading = appReducer(appReducer(INITIAL_STATE, start), { type: 'downloadProgressed', progress });
    const waiting = appReducer(downloading, { type: 'downloadRetrying', retry });
    expect(waiting.downloadRetry).toEqual(retry);
    expect(waiting.downloadProgress).toEqual(progress);
    expect(appReducer(waiting, { type: 'downloadProgressed', progress }).downloadRetry).toBeNull();
    const installing: AppState = { ...waiting, run: { ...waiting.run, status: 'installing' } };
    const moves: [AppState, Action][] = [
      [waiting, { type: 'downloadVerifying' }],
      [waiting, { type: 'downloadCompleted' }],
      [waiting, { type: 'downloadFailed', message: 'x' }],
      [installing, complete()],
      [installing, { type: 'packageInstallSucceeded' }],
    ];
    for (const [before, move] of moves) expect(appReducer(before, move).downloadRetry).toBeNull();
  });

  it('merges install choices field by field', () => {
    const next = appReducer(INITIAL_STATE, { type: 'installChoicesChanged', choices: { au: false } });
    expect(next.installChoices).toEqual({
      standalone: true, vst2: true, vst3: true, au: false, aax: true, premiere_ccx: true,
    });
    const again = appReducer(next, { type: 'installChoicesChanged', choices: { premiere_ccx: false, au: true } });
    expect(again.installChoices).toEqual({ ...next.installChoices, premiere_ccx: false, au: true });
  });

  it('merges download requests and keeps what was already requested', () => {
    const one = appReducer(INITIAL_STATE, { type: 'downloadStarted', args: { includeInstaller: true, includeCcx: false } });
    const two = appReducer(one, { type: 'downloadStarted', args: { includeInstaller: false, includeCcx: true } });
    expect(two.requestedDownload).toEqual({ installer: true, ccx: true });
    expect(two.phase).toBe('downloading');
  });

  it('ignores undefined or foreign keys in merges so the records keep their shape', () => {
    const next = appReducer(INITIAL_STATE, {
      type: 'installChoicesChanged',
      choices: { vst2: undefined, bogus: false } as never,
    });
    expect(next.installChoices).toEqual(INITIAL_STATE.installChoices);
  });

  it('returns the same record for an unknown action', () => {
    expect(appReducer(busy, { type: 'RESET_EVERYTHING' })).toBe(busy);
  });
});
