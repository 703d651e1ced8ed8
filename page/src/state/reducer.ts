import type { Action } from './actions';
import {
  appended,
  ccxDownloadFailureLine,
  ccxFailureLines,
  ccxProgressText,
  CCX_INSTALLED_LINE,
  failed,
  followingAgain,
  installerProgressOf,
  isInstallingLike,
  logLines,
  openedRun,
  retried,
  sequenceStarted,
  type RunState,
} from './installRun';
import type { AppState, InstallChoices } from './types';

const CHOICE_KEYS: readonly (keyof InstallChoices)[] = [
  'standalone',
  'vst2',
  'vst3',
  'au',
  'aax',
  'premiere_ccx',
];

/** Copies only the record's own keys that were given a boolean, so a partial update never blanks a field. */
function mergeFlags<T extends Record<K, boolean>, K extends keyof T>(
  base: T,
  keys: readonly K[],
  patch: Partial<T>,
): T {
  const next = { ...base };
  for (const key of keys) {
    const value = patch[key];
    if (typeof value === 'boolean') next[key] = value as T[K];
  }
  return next;
}

/** The installation completed; `warning` is what did not happen although the product is installed. */
const completed = (state: AppState, run: RunState, warning: string | null): AppState => ({
  ...state,
  run: { ...run, status: 'complete' },
  downloadRetry: null,
  installWarning: warning,
});

const callAnswered = (run: RunState): RunState =>
  run.packageCallPending ? { ...run, packageCallPending: false } : run;

function installerProgressed(state: AppState, payload: unknown): AppState {
  // Only while an installation runs: a late event must not change how a settled one ended.
  if (!isInstallingLike(state.run.status)) return state;
  const progress = installerProgressOf(payload);
  const run = { ...state.run, stage: progress.message };
  if (progress.phase === 'complete') return completed(state, run, progress.warning);
  if (progress.phase === 'error' || progress.phase === 'cancelled') {
    const message = progress.message ?? 'Installation failed';
    return { ...state, run: failed(run, message, 'install', progress.kind, progress.packageKept, progress.preflight) };
  }
  return { ...state, run: { ...run, status: 'installing' } };
}

export function appReducer(state: AppState, action: Action | { type: string }): AppState {
  const a = action as Action;
  const { run } = state;
  switch (a.type) {
    case 'navigated':
      // Each visit of the installing page opens a run of its own; a completed one stays.
      return a.page === 'installing'
        ? { ...state, currentPage: a.page, run: openedRun(run) }
        : { ...state, currentPage: a.page };
    case 'personaChosen':
      return { ...state, persona: a.persona };
    case 'installChoicesChanged':
      return { ...state, installChoices: mergeFlags(state.installChoices, CHOICE_KEYS, a.choices) };
    case 'contentLocationChosen':
      return { ...state, contentLocation: a.path };
    case 'platformKnown':
      return { ...state, platform: a.platform };
    case 'downloadStarted': {
      const requested = {
        installer: state.requestedDownload.installer || a.args.includeInstaller,
        ccx: state.requestedDownload.ccx || a.args.includeCcx,
      };
      if (!a.args.includeInstaller) return { ...state, requestedDownload: requested };
      // A new start of the installer forgets how the previous one went.
      return {
        ...state,
        requestedDownload: requested,
        phase: 'downloading',
        downloadProgress: null,
        downloadError: null,
        run: followingAgain(run),
      };
    }
    case 'downloadProgressed':
      // Progress after a wait means the new try is under way. The wait keeps the last progress,
      // so the badge goes on showing its percentage.
      return { ...state, downloadProgress: a.progress, downloadRetry: null };
    case 'downloadVerifying':
      return { ...state, phase: 'verifying', downloadRetry: null };
    case 'downloadCompleted':
      return { ...state, phase: 'downloaded', downloadRetry: null, downloadError: null };
    case 'downloadFailed':
      return { ...state, phase: 'download-error', downloadRetry: null, downloadError: a.message };
    case 'downloadRetrying':
      return { ...state, downloadRetry: a.retry };
    case 'ccxDownloadFailed':
      // In event order with the run's own lines; one heard before the sequence goes when it starts.
      return { ...state, run: appended(run, ccxDownloadFailureLine(a.payload)) };
    case 'installStarted':
      return { ...state, run: sequenceStarted(run, a.ccx) };
    case 'ccxInstallProgressed': {
      const text = ccxProgressText(a.payload);
      return { ...state, run: appended({ ...run, stage: text }, text) };
    }
    case 'ccxInstallSucceeded':
      return { ...state, ccxInstalled: true, ccxError: null, run: appended(run, CCX_INSTALLED_LINE) };
    case 'ccxInstallFailed':
      return { ...state, ccxError: a.message, run: appended(run, ...ccxFailureLines(a.message)) };
    case 'packageInstallStarted':
      return { ...state, run: { ...run, status: 'installing', packageCallPending: true } };
    case 'installerProgressed':
      return installerProgressed(state, a.payload);
    case 'installerLogged': {
      const lines = logLines(a.lines);
      return lines.length > 0 ? { ...state, run: appended(run, ...lines) } : state;
    }
    // The call's own success also means done, in case the completion event was lost.
    case 'packageInstallSucceeded': {
      const answered = callAnswered(run);
      return isInstallingLike(run.status) ? completed(state, answered, null) : { ...state, run: answered };
    }
    // The answer comes after the event that told the kind (answers never overtake events).
    case 'packageInstallFailed': {
      const answered = callAnswered(run);
      if (run.status !== 'error') return { ...state, run: failed(answered, a.message, 'install') };
      return {
        ...state,
        run: failed(answered, a.message, 'install', run.errorKind, run.errorPackageKept, run.errorPreflight),
      };
    }
    case 'installRetried':
      return { ...state, run: retried(run) };
    default:
      return state;
  }
}
