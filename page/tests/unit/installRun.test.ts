import { describe, expect, it } from 'vitest';
import {
  followDownload, initialRunState, initialStatus, runReducer, type InstallFailureKind, type InstallStatus, type RunAction, type RunState,
} from '../../src/pages/installing/runState';
import { errorHeadline, headingOf, logPlaceholder, retryFor, spinnerText, subLineOf } from '../../src/pages/installing/texts';
import type { Phase } from '../../src/state';

const at = (status: InstallStatus, patch: Partial<RunState> = {}): RunState => ({
  status, stage: null, error: null, errorSource: null, errorKind: null, log: [], ...patch,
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
    ['installer cancelled', at('installing'),
      { type: 'installer-progress', phase: 'cancelled', message: 'Cancelled.', kind: 'cancelled' },
      { status: 'error', error: 'Cancelled.', errorSource: 'install', errorKind: 'cancelled', stage: 'Cancelled.' }],
    ['installer error of an unknown kind', at('installing'),
      { type: 'installer-progress', phase: 'error', message: 'x', kind: 'made-up' },
      { status: 'error', error: 'x', errorSource: 'install', errorKind: null, stage: 'x' }],
    ['any other phase sets installing', at('waiting'), { type: 'installer-progress', phase: 'odd', message: 'x' },
      { status: 'installing', stage: 'x' }],
    ['the call succeeding while installing', at('installing'), { type: 'package-resolved' }, { status: 'complete' }],
    ['the call rejected', at('installing'), { type: 'package-rejected', message: 'r' },
      { status: 'error', error: 'r', errorSource: 'install' }],
    ['the call rejected after the event that named the kind',
      at('error', { error: 'Cannot write', errorSource: 'install', errorKind: 'location' }),
      { type: 'package-rejected', message: 'Install error: Cannot write' },
      { error: 'Install error: Cannot write', errorKind: 'location' }],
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
    const failed = at('error', { error: 'Cancelled', errorSource: 'install', log: ['old'], stage: 'x' });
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

  // The message never decides: a cancelled-looking text with another kind gets that kind's choice.
  it.each<[string, 'download' | 'install' | null, InstallFailureKind | null, string | null]>([
    ['a download failure', 'download', null, 'download'],
    ['a cancelled prompt', 'install', 'cancelled', 'install'],
    ['scripting unavailable', 'install', 'scripting-unavailable', 'install'],
    ['no Full Disk Access', 'install', 'not-permitted', 'install-or-location'],
    ['an unwritable location', 'install', 'location', 'install-or-location'],
    ['a package that failed its check', 'install', 'verification', 'download'],
    ['a failed package installer (the package is gone)', 'install', 'installer-failed', null],
    ['another installation running', 'install', 'busy', null],
    ['an installation failure of no known kind', 'install', null, null],
    ['no failure', null, null, null],
  ])('retry after %s', (_name, source, kind, retry) => {
    expect(retryFor(source, kind)).toBe(retry);
  });
});
