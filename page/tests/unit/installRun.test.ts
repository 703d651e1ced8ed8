import { describe, expect, it } from 'vitest';
import {
  followDownload, initialRunState, initialStatus, runReducer, type InstallFailureKind, type InstallStatus, type RunAction, type RunState,
} from '../../src/pages/installing/runState';
import {
  errorHeadline, headingOf, logPlaceholder, retryFor, spinnerText, subLineOf, type Retry,
} from '../../src/pages/installing/texts';
import type { Phase } from '../../src/state';

const at = (status: InstallStatus, patch: Partial<RunState> = {}): RunState => ({
  status, stage: null, error: null, errorSource: null, errorKind: null, errorPackageKept: null, warning: null, log: [],
  ...patch,
});
const run = (state: RunState, ...actions: RunAction[]) => actions.reduce(runReducer, state);

describe('installing status', () => {
  it.each<[Phase, InstallStatus]>([
    ['idle', 'downloading'],
    ['downloading', 'downloading'],
    ['verifying', 'verifying'],
    ['downloaded', 'waiting'],
    ['download-error', 'error'],
    ['complete', 'complete'],
  ])('opens in %s as %s', (phase, status) => {
    expect(initialStatus(phase)).toBe(status);
  });

  it.each<[Phase, InstallStatus]>([
    ['idle', 'downloading'],
    ['verifying', 'verifying'],
    ['downloaded', 'waiting'],
    ['download-error', 'error'],
    ['complete', 'complete'],
  ])('a run opened in %s shows %s', (phase, status) => {
    expect(followDownload(initialRunState(phase), phase, phase === 'download-error' ? 'm' : null).status).toBe(status);
  });

  it('shows a download failure, from before the page or on it, with its message', () => {
    expect(followDownload(initialRunState('download-error'), 'download-error', 'HTTP error: x')).toMatchObject({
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

  it.each<[string, RunState, RunAction, Partial<RunState>]>([
    ['installer stage', at('installing-ccx'), { type: 'installer-progress', phase: 'installing', message: 'Preparing' },
      { status: 'installing', stage: 'Preparing' }],
    ['installer complete', at('installing'), { type: 'installer-progress', phase: 'complete', message: 'Done' },
      { status: 'complete', stage: 'Done' }],
    ['installer complete with a warning', at('installing'),
      { type: 'installer-progress', phase: 'complete', message: 'Done', warning: 'Create the folder.' },
      { status: 'complete', stage: 'Done', warning: 'Create the folder.' }],
    ['installer complete with a warning that is not text', at('installing'),
      { type: 'installer-progress', phase: 'complete', message: 'Done', warning: 7 },
      { status: 'complete', stage: 'Done', warning: null }],
    ['installer cancelled', at('installing'),
      { type: 'installer-progress', phase: 'cancelled', message: 'Cancelled.', kind: 'cancelled', packageKept: true },
      { status: 'error', error: 'Cancelled.', errorSource: 'install', errorKind: 'cancelled', errorPackageKept: true,
        stage: 'Cancelled.' }],
    ['installer error of an unknown kind', at('installing'),
      { type: 'installer-progress', phase: 'error', message: 'x', kind: 'made-up' },
      { status: 'error', error: 'x', errorSource: 'install', errorKind: null, stage: 'x' }],
    ['installer error whose package_kept is not a boolean', at('installing'),
      { type: 'installer-progress', phase: 'error', message: 'x', kind: 'verification', packageKept: 'yes' },
      { status: 'error', error: 'x', errorSource: 'install', errorKind: 'verification', errorPackageKept: null,
        stage: 'x' }],
    ['any other phase sets installing', at('waiting'), { type: 'installer-progress', phase: 'odd', message: 'x' },
      { status: 'installing', stage: 'x' }],
    ['the call succeeding while installing', at('installing'), { type: 'package-resolved' }, { status: 'complete' }],
    ['the call rejected', at('installing'), { type: 'package-rejected', message: 'r' },
      { status: 'error', error: 'r', errorSource: 'install' }],
    ['the call rejected after the event that named the kind',
      at('error', { error: 'Cannot write', errorSource: 'install', errorKind: 'location', errorPackageKept: true }),
      { type: 'package-rejected', message: 'Install error: Cannot write' },
      { error: 'Install error: Cannot write', errorKind: 'location', errorPackageKept: true }],
  ])('%s', (_name, before, action, after) => {
    expect(runReducer(before, action)).toEqual({ ...before, ...after });
  });

  // Late events must not pull a settled installation back.
  it.each<[InstallStatus, RunAction]>([
    ['error', { type: 'package-resolved' }],
    // The call's rejection can arrive before the progress event sent ahead of it.
    ['error', { type: 'installer-progress', phase: 'cancelled', message: 'Installation was cancelled.' }],
    ['complete', { type: 'installer-progress', phase: 'error', message: 'late' }],
  ])('ignores while %s: %j', (status, action) => {
    const before = at(status, status === 'error' ? { error: 'e', errorSource: 'install' } : {});
    expect(runReducer(before, action)).toBe(before);
  });

  it('builds the log of an extension that fails and a package that installs', () => {
    const state = run(
      at('waiting', { log: ['⚠ CCX download: early'] }),
      { type: 'sequence-start' },
      { type: 'ccx-start' },
      { type: 'ccx-install-progress', payload: 'Locating Adobe UPIA...' },
      { type: 'ccx-download-error', payload: 42 },
      { type: 'ccx-failed', message: 'Install error: UPIA missing' },
      { type: 'package-start' },
      { type: 'installer-log', lines: 'not a list' },
      { type: 'installer-log', lines: ['a', 7, 'a'] },
    );
    expect(state.status).toBe('installing');
    expect(state.log).toEqual([
      'Installing Premiere Pro extension...',
      'Locating Adobe UPIA...',
      '⚠ CCX download: Premiere extension download failed',
      '⚠ Premiere Pro extension installation failed: Install error: UPIA missing',
      'You can install the extension manually later from Adobe Exchange',
      'a',
      'a',
    ]);
  });

  it('starts a retried installation with a fresh log and no error', () => {
    const failed = at('error', {
      error: 'Cancelled', errorSource: 'install', errorKind: 'cancelled', errorPackageKept: true, log: ['old'], stage: 'x',
    });
    expect(runReducer(failed, { type: 'package-retry' })).toEqual(at('installing'));
    const download = at('error', { error: 'HTTP', errorSource: 'download', log: ['kept'] });
    expect(runReducer(download, { type: 'download-restart' })).toEqual(at('downloading', { log: ['kept'] }));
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
});
