import { describe, expect, it } from 'vitest';
import {
  appReducer, followDownload, INITIAL_RUN, INITIAL_STATE, initialStatus, type Action, type AppState, type InstallFailureKind,
  type InstallStatus, type Phase, type RunState,
} from '../../src/state';
import type { PreflightCheck } from '../../src/state/installRun';
import {
  errorHeadline, headingOf, logPlaceholder, offersOfflineInstaller, retryFor, spinnerText, subLineOf, type Retry,
} from '../../src/pages/installing/texts';

const at = (status: InstallStatus, patch: Partial<RunState> = {}): RunState => ({
  status, stage: null, error: null, errorSource: null, errorKind: null, errorPackageKept: null, packageCallPending: false,
  log: [], ...patch,
});
const withRun = (run: RunState, patch: Partial<AppState> = {}): AppState => ({ ...INITIAL_STATE, ...patch, run });
const run = (state: AppState, ...actions: Action[]) => actions.reduce(appReducer, state);

describe('installing status', () => {
  it.each<[Phase, InstallStatus]>([
    ['idle', 'downloading'],
    ['downloading', 'downloading'],
    ['verifying', 'verifying'],
    ['downloaded', 'waiting'],
    ['download-error', 'error'],
  ])('opens in %s as %s', (phase, status) => {
    expect(initialStatus(phase)).toBe(status);
  });

  // Each visit of the page opens a run; a completed installation stays completed.
  it.each<[Phase, RunState, InstallStatus]>([
    ['idle', INITIAL_RUN, 'downloading'],
    ['verifying', INITIAL_RUN, 'verifying'],
    ['downloaded', INITIAL_RUN, 'waiting'],
    ['download-error', INITIAL_RUN, 'error'],
    ['downloaded', at('complete'), 'complete'],
    ['downloaded', at('error', { error: 'e', errorSource: 'install', log: ['old'] }), 'waiting'],
  ])('a run opened in %s after %o shows %s', (phase, before, status) => {
    const downloadError = phase === 'download-error' ? 'm' : null;
    const opened = appReducer(withRun(before, { phase, downloadError }), { type: 'navigated', page: 'installing' });
    expect(followDownload(opened.run, phase, downloadError).status).toBe(status);
    if (status !== 'complete') expect(opened.run.log).toEqual([]);
  });

  it('shows a download failure, from before the page or on it, with its message', () => {
    expect(followDownload(INITIAL_RUN, 'download-error', 'HTTP error: x')).toMatchObject({
      status: 'error', error: 'HTTP error: x', errorSource: 'download',
    });
    expect(followDownload(at('downloading'), 'downloaded', 'stale')).toMatchObject({ status: 'waiting', error: null });
  });

  // The download no longer changes a run whose installation began, completed or failed.
  it.each<[InstallStatus, Phase]>([
    ['installing', 'downloaded'],
    ['installing', 'verifying'],
    ['installing', 'download-error'],
    ['waiting', 'download-error'],
    ['error', 'downloaded'],
    ['complete', 'downloaded'],
  ])('a run %s ignores the download %s', (status, phase) => {
    const before = at(status, status === 'error' ? { error: 'e', errorSource: 'install' } : {});
    expect(followDownload(before, phase, 'late')).toBe(before);
  });

  const progress = (payload: object): Action => ({ type: 'installerProgressed', payload });
  it.each<[string, RunState, Action, Partial<RunState>, Partial<AppState>?]>([
    ['installer stage', at('installing-ccx'), progress({ phase: 'installing', message: 'Preparing' }),
      { status: 'installing', stage: 'Preparing' }],
    ['installer complete', at('installing'), progress({ phase: 'complete', message: 'Done' }),
      { status: 'complete', stage: 'Done' }],
    ['installer complete with a warning', at('installing'),
      progress({ phase: 'complete', message: 'Done', warning: 'Create the folder.' }),
      { status: 'complete', stage: 'Done' }, { installWarning: 'Create the folder.' }],
    ['installer complete with a warning that is not text', at('installing'),
      progress({ phase: 'complete', message: 'Done', warning: 7 }),
      { status: 'complete', stage: 'Done' }, { installWarning: null }],
    ['installer cancelled', at('installing'),
      progress({ phase: 'cancelled', message: 'Cancelled.', kind: 'cancelled', package_kept: true }),
      { status: 'error', error: 'Cancelled.', errorSource: 'install', errorKind: 'cancelled', errorPackageKept: true,
        stage: 'Cancelled.' }],
    ['installer error of an unknown kind', at('installing'),
      progress({ phase: 'error', message: 'x', kind: 'made-up' }),
      { status: 'error', error: 'x', errorSource: 'install', errorKind: null, stage: 'x' }],
    ['a check before the prompt that the user can settle', at('installing'),
      progress({ phase: 'error', message: 'Quit it.', kind: 'preflight', package_kept: true, check: 'product-running',
        retry_helps: true }),
      { status: 'error', error: 'Quit it.', errorSource: 'install', errorKind: 'preflight', errorPackageKept: true,
        errorPreflight: { check: 'product-running', retryHelps: true }, stage: 'Quit it.' }],
    ['a check before the prompt of an unknown name, retry_helps not a boolean', at('installing'),
      progress({ phase: 'error', message: 'x', kind: 'preflight', package_kept: true, check: 'made-up', retry_helps: 1 }),
      { status: 'error', error: 'x', errorSource: 'install', errorKind: 'preflight', errorPackageKept: true,
        errorPreflight: { check: null, retryHelps: false }, stage: 'x' }],
    ['check and retry_helps mean nothing for another kind', at('installing'),
      progress({ phase: 'error', message: 'x', kind: 'location', package_kept: true, check: 'space', retry_helps: true }),
      { status: 'error', error: 'x', errorSource: 'install', errorKind: 'location', errorPackageKept: true, stage: 'x' }],
    ['installer error whose package_kept is not a boolean', at('installing'),
      progress({ phase: 'error', message: 'x', kind: 'verification', package_kept: 'yes' }),
      { status: 'error', error: 'x', errorSource: 'install', errorKind: 'verification', errorPackageKept: null,
        stage: 'x' }],
    ['any other phase sets installing', at('waiting'), progress({ phase: 'odd', message: 'x' }),
      { status: 'installing', stage: 'x' }],
    ['the package call starting after the extension', at('installing-ccx'), { type: 'packageInstallStarted' },
      { status: 'installing', packageCallPending: true }],
    ['the call succeeding while installing', at('installing', { packageCallPending: true }),
      { type: 'packageInstallSucceeded' }, { status: 'complete', packageCallPending: false }],
    ['the call succeeding after a failure event', at('error', { error: 'e', errorSource: 'install', packageCallPending: true }),
      { type: 'packageInstallSucceeded' }, { packageCallPending: false }],
    ['the call rejected', at('installing', { packageCallPending: true }), { type: 'packageInstallFailed', message: 'r' },
      { status: 'error', error: 'r', errorSource: 'install', packageCallPending: false }],
    ['the call rejected after the event that named the kind',
      at('error', { error: 'Cannot write', errorSource: 'install', errorKind: 'location', errorPackageKept: true }),
      { type: 'packageInstallFailed', message: 'Install error: Cannot write' },
      { error: 'Install error: Cannot write', errorKind: 'location', errorPackageKept: true }],
    ['the call rejected after a check before the prompt',
      at('error', { error: 'Quit it.', errorSource: 'install', errorKind: 'preflight', errorPackageKept: true,
        errorPreflight: { check: 'product-running', retryHelps: true } }),
      { type: 'packageInstallFailed', message: 'Install error: Quit it.' },
      { error: 'Install error: Quit it.', errorPreflight: { check: 'product-running', retryHelps: true } }],
  ])('%s', (_name, before, action, after, app = {}) => {
    expect(appReducer(withRun(before), action)).toEqual({ ...withRun(before), ...app, run: { ...before, ...after } });
  });

  // Late events must not pull a settled installation back.
  it.each<[InstallStatus, Action]>([
    ['error', { type: 'packageInstallSucceeded' }],
    // The call's rejection can arrive before the progress event sent ahead of it.
    ['error', progress({ phase: 'cancelled', message: 'Installation was cancelled.' })],
    ['complete', progress({ phase: 'error', message: 'late' })],
  ])('ignores while %s: %j', (status, action) => {
    const before = at(status, status === 'error' ? { error: 'e', errorSource: 'install' } : {});
    expect(appReducer(withRun(before), action).run).toBe(before);
  });

  it('builds the log of an extension that fails and a package that installs', () => {
    const state = run(
      withRun(at('waiting', { log: ['⚠ CCX download: early'] })),
      { type: 'installStarted', ccx: true },
      { type: 'ccxInstallProgressed', payload: 'Locating Adobe UPIA...' },
      { type: 'ccxDownloadFailed', payload: 42 },
      { type: 'ccxInstallFailed', message: 'Install error: UPIA missing' },
      { type: 'packageInstallStarted' },
      { type: 'installerLogged', lines: 'not a list' },
      { type: 'installerLogged', lines: ['a', 7, 'a'] },
    );
    expect(state.run.status).toBe('installing');
    expect(state.run.log).toEqual([
      'Installing Premiere Pro extension...',
      'Locating Adobe UPIA...',
      '⚠ CCX download: Premiere extension download failed',
      '⚠ Premiere Pro extension installation failed: Install error: UPIA missing',
      'You can install the extension manually later from Adobe Exchange',
      'a',
      'a',
    ]);
    // One action tells the run's log and the completion page alike.
    expect(state.ccxError).toBe('Install error: UPIA missing');
  });

  it('starts the package at once when there is no extension to install', () => {
    const state = run(withRun(at('waiting', { log: ['old'] })), { type: 'installStarted', ccx: false });
    expect(state.run).toEqual(at('installing', { packageCallPending: true }));
  });

  it('starts a retried installation with a fresh log and no error', () => {
    const failed = at('error', {
      error: 'Cancelled', errorSource: 'install', errorKind: 'cancelled', errorPackageKept: true, log: ['old'], stage: 'x',
    });
    expect(appReducer(withRun(failed), { type: 'installRetried' }).run).toEqual(
      at('installing', { packageCallPending: true }),
    );
    const download = at('error', { error: 'HTTP', errorSource: 'download', log: ['kept'] });
    const restart: Action = { type: 'downloadStarted', args: { includeInstaller: true, includeCcx: false } };
    expect(appReducer(withRun(download), restart).run).toEqual(at('downloading', { log: ['kept'] }));
  });
});

describe('installing texts', () => {
  it.each<[InstallStatus, string, string | null]>([
    ['downloading', 'Downloading Quorel Studio', 'This should only take a few minutes.'],
    ['verifying', 'Verifying download...', 'Checking file integrity.'],
    ['waiting', 'Installing...', 'You may be asked for your password.'],
    ['installing', 'Installing...', 'You may be asked for your password.'],
    ['installing-ccx', 'Installing...', 'Setting up Velamund AI for Premiere Pro'],
    ['complete', 'Installation complete!', 'Everything is ready.'],
    ['error', 'Something went wrong', null],
  ])('%s: %s / %s', (status, heading, subLine) => {
    expect(headingOf(status)).toBe(heading);
    expect(subLineOf(status)).toBe(subLine);
  });

  it.each([
    ['Install error: Installation failed: disk full (os error 28)', 'Install error: Installation failed: disk full'],
    ['No bracket here.', 'No bracket here.'],
    ['  spaced (a) (b)', 'spaced'],
    ['(os error 2) only a detail', '(os error 2) only a detail'],
  ])('error panel shows %j as %j', (message, shown) => {
    expect(errorHeadline(message)).toBe(shown);
  });

  it('spinner and log placeholder texts', () => {
    expect(spinnerText('installing-ccx', 'Locating Adobe UPIA...')).toBe('Installing Premiere Pro extension...');
    expect(spinnerText('installing', null)).toBe('Running installer...');
    expect(spinnerText('installing', 'Preparing installation...')).toBe('Preparing installation...');
    // The sub-line says it already.
    const asked = 'Installing Quorel Studio. You may be asked for your password.';
    expect(spinnerText('installing', asked)).toBe('Installing Quorel Studio.');
    expect(spinnerText('waiting', 'You may be asked for your password.')).toBe('Running installer...');
    expect(spinnerText('error', asked)).toBe(asked);
    expect(logPlaceholder('waiting', false, 0)).toBe('Waiting for installer output...');
    expect(logPlaceholder('error', false, 0)).toBe('No log output yet.');
    expect(logPlaceholder('installing', true, 0)).toBeNull();
    expect(logPlaceholder('installing', false, 1)).toBeNull();
  });

  // The core's kind and its word on the package decide, never the message: "Try again" repeats
  // only the installation when the package was kept, and nothing is offered where another try
  // cannot help.
  const install = (location = false): Retry => ({ again: 'install', location });
  const download = (location = false): Retry => ({ again: 'download', location });
  it.each<[string, 'download' | 'install' | null, InstallFailureKind | null, boolean | null, Retry | null]>([
    ['a download failure', 'download', null, null, download()],
    ['a cancelled prompt', 'install', 'cancelled', true, install()],
    ['scripting unavailable', 'install', 'scripting-unavailable', true, install()],
    ['no Full Disk Access', 'install', 'not-permitted', true, install(true)],
    ['an unwritable location', 'install', 'location', true, install(true)],
    ['an unwritable location and no package', 'install', 'location', false, download(true)],
    ['choices changed before the superuser read them (the package stays verified)', 'install', 'verification', true,
      install()],
    ['a package that changed or went missing', 'install', 'verification', false, download()],
    ['a copy without room', 'install', 'copy-failed', true, install()],
    ['a signature refusal (another download brings the same package)', 'install', 'signature', true, null],
    ['a failed package installer (the package is gone)', 'install', 'installer-failed', false, null],
    ['osascript that could not start (the package stays)', 'install', 'installer-failed', true, null],
    ['another installation running', 'install', 'busy', null, null],
    ['an installation failure of no known kind', 'install', null, true, null],
    // Without the core's word the package is fetched again: the download checks the one on disk first.
    ['a retryable kind without package_kept', 'install', 'cancelled', null, download()],
    ['no failure', null, null, null, null],
  ])('retry after %s', (_name, source, kind, kept, retry) => {
    expect(retryFor(source, kind, kept)).toEqual(retry);
  });

  // A check before the prompt: "Try again" where the user can settle it, the offline installer
  // where the package itself is at fault.
  it.each<[string, boolean | undefined, string | null, Retry | null, boolean]>([
    ['Quorel Studio running', true, 'product-running', install(), false],
    ['too little free space', true, 'space', install(), false],
    ['a signature refusal', false, 'signature', null, true],
    ['a package that cannot be read', false, 'package', null, true],
    ['another processor', false, 'processor', null, true],
    ['a newer macOS needed', false, 'system-version', null, true],
    ['a check the page does not know', false, null, null, true],
    ['no word on the check', undefined, null, null, true],
  ])('after a check before the prompt: %s', (_name, retryHelps, check, retry, offline) => {
    const preflight = retryHelps === undefined ? undefined : { check: check as PreflightCheck | null, retryHelps };
    expect(retryFor('install', 'preflight', true, preflight)).toEqual(retry);
    expect(offersOfflineInstaller('preflight', preflight)).toBe(offline);
  });
  it.each<InstallFailureKind | null>(['signature', 'location', 'cancelled', null])(
    'keeps the offline installer after %s', (kind) => {
      expect(offersOfflineInstaller(kind, { check: 'space', retryHelps: true })).toBe(true);
    });
});
