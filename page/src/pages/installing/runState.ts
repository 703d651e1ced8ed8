import type { Phase } from '../../state';

export type InstallStatus =
  | 'downloading'
  | 'verifying'
  | 'waiting'
  | 'installing'
  | 'installing-ccx'
  | 'complete'
  | 'error';

/** Which step failed decides what "Try again" repeats. */
export type ErrorSource = 'download' | 'install';

/** The `kind` the core sends with a failed or cancelled installation (docs/bridge.md). */
export type InstallFailureKind =
  | 'cancelled'
  | 'not-permitted'
  | 'scripting-unavailable'
  | 'verification'
  | 'signature'
  | 'copy-failed'
  | 'location'
  | 'installer-failed'
  | 'busy';

const FAILURE_KINDS: readonly string[] = [
  'cancelled', 'not-permitted', 'scripting-unavailable', 'verification', 'signature', 'copy-failed', 'location',
  'installer-failed', 'busy',
];

export const asFailureKind = (value: unknown): InstallFailureKind | null =>
  typeof value === 'string' && FAILURE_KINDS.includes(value) ? (value as InstallFailureKind) : null;

export interface RunState {
  status: InstallStatus;
  /** The latest stage text from the core. */
  stage: string | null;
  error: string | null;
  errorSource: ErrorSource | null;
  /** What kind of installation failure, when the core said; never read from the message. */
  errorKind: InstallFailureKind | null;
  /** Whether the core kept the verified package for a retry; null when it did not say. */
  errorPackageKept: boolean | null;
  /** What did not happen although the installation completed, as the core said it. */
  warning: string | null;
  log: readonly string[];
}

export type RunAction =
  | { type: 'download-restart' }
  | {
      type: 'installer-progress';
      phase: unknown;
      message: unknown;
      kind?: unknown;
      packageKept?: unknown;
      warning?: unknown;
    }
  | { type: 'installer-log'; lines: unknown }
  | { type: 'ccx-download-error'; payload: unknown }
  | { type: 'ccx-install-progress'; payload: unknown }
  | { type: 'sequence-start' }
  | { type: 'ccx-start' }
  | { type: 'ccx-done' }
  | { type: 'ccx-failed'; message: string }
  | { type: 'package-start' }
  | { type: 'package-resolved' }
  | { type: 'package-rejected'; message: string }
  | { type: 'package-retry' };

export const isDownloadingLike = (s: InstallStatus) => s === 'downloading' || s === 'verifying';
export const isInstallingLike = (s: InstallStatus) => s === 'installing' || s === 'installing-ccx' || s === 'waiting';

export const CCX_STEP = 'Installing Premiere Pro extension...';

export function initialStatus(phase: Phase): InstallStatus {
  switch (phase) {
    case 'downloaded':
      return 'waiting';
    case 'complete':
      return 'complete';
    case 'download-error':
      return 'error';
    case 'verifying':
      return 'verifying';
    default:
      return 'downloading';
  }
}

/** A run opens following the download, unless the installation already completed. */
export function initialRunState(phase: Phase): RunState {
  return {
    status: phase === 'complete' ? 'complete' : 'downloading',
    stage: null,
    error: null,
    errorSource: null,
    errorKind: null,
    errorPackageKept: null,
    warning: null,
    log: [],
  };
}

/**
 * The run as shown: while it follows the download (status "downloading") its status is the
 * shared download status, and a download failure is its error. Once the installation has
 * begun, or a run failed, the download no longer changes it.
 */
export function followDownload(run: RunState, phase: Phase, downloadError: string | null): RunState {
  if (run.status !== 'downloading') return run;
  const status = initialStatus(phase);
  if (status === 'error') return fail(run, downloadError, 'download');
  return status === run.status ? run : { ...run, status };
}

const fail = (
  s: RunState,
  message: string | null,
  source: ErrorSource,
  kind: InstallFailureKind | null = null,
  packageKept: boolean | null = null,
): RunState => ({
  ...s,
  status: 'error',
  error: message,
  errorSource: source,
  errorKind: kind,
  errorPackageKept: packageKept,
});

const NO_ERROR = { error: null, errorSource: null, errorKind: null, errorPackageKept: null } as const;

const append = (s: RunState, ...lines: string[]): RunState => ({ ...s, log: [...s.log, ...lines] });

export function runReducer(s: RunState, a: RunAction): RunState {
  switch (a.type) {
    case 'download-restart':
      return { ...s, ...NO_ERROR, status: 'downloading', stage: null };
    case 'installer-progress': {
      // Only while an installation runs: a late event must not change how a settled one ended.
      if (!isInstallingLike(s.status)) return s;
      const message = typeof a.message === 'string' ? a.message : null;
      const next = { ...s, stage: message };
      if (a.phase === 'complete') {
        return { ...next, status: 'complete', warning: typeof a.warning === 'string' ? a.warning : null };
      }
      if (a.phase === 'error' || a.phase === 'cancelled') {
        const kept = typeof a.packageKept === 'boolean' ? a.packageKept : null;
        return fail(next, message ?? 'Installation failed', 'install', asFailureKind(a.kind), kept);
      }
      return { ...next, status: 'installing' };
    }
    case 'installer-log':
      return Array.isArray(a.lines) ? append(s, ...a.lines.filter((l): l is string => typeof l === 'string')) : s;
    case 'ccx-download-error':
      return append(
        s,
        `⚠ CCX download: ${typeof a.payload === 'string' ? a.payload : 'Premiere extension download failed'}`,
      );
    case 'ccx-install-progress': {
      const text = typeof a.payload === 'string' ? a.payload : 'Premiere extension installation update';
      return append({ ...s, stage: text }, text);
    }
    case 'sequence-start':
      return { ...s, status: 'installing', log: [] };
    case 'ccx-start':
      return append({ ...s, status: 'installing-ccx', stage: CCX_STEP }, CCX_STEP);
    case 'ccx-done':
      return append(s, '✓ Premiere Pro extension installed successfully');
    case 'ccx-failed':
      return append(
        s,
        `⚠ Premiere Pro extension installation failed: ${a.message}`,
        'You can install the extension manually later from Adobe Exchange',
      );
    case 'package-start':
      return { ...s, status: 'installing' };
    // The call's own success also means done, in case the completion event was lost.
    case 'package-resolved':
      return isInstallingLike(s.status) ? { ...s, status: 'complete' } : s;
    // The answer comes after the event that told the kind (answers never overtake events).
    case 'package-rejected':
      return s.status === 'error'
        ? fail(s, a.message, 'install', s.errorKind, s.errorPackageKept)
        : fail(s, a.message, 'install');
    case 'package-retry':
      return { ...s, ...NO_ERROR, status: 'installing', stage: null, log: [] };
    default:
      return s;
  }
}
