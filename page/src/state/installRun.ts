import type { Phase } from './types';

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
  | 'preflight'
  | 'busy';

const FAILURE_KINDS: readonly string[] = [
  'cancelled', 'not-permitted', 'scripting-unavailable', 'verification', 'signature', 'copy-failed', 'location',
  'installer-failed', 'preflight', 'busy',
];

export const asFailureKind = (value: unknown): InstallFailureKind | null =>
  typeof value === 'string' && FAILURE_KINDS.includes(value) ? (value as InstallFailureKind) : null;

/** Which check before the password prompt found the problem (docs/bridge.md). */
export type PreflightCheck = 'signature' | 'package' | 'space' | 'product-running' | 'processor' | 'system-version';

const PREFLIGHT_CHECKS: readonly string[] = ['signature', 'package', 'space', 'product-running', 'processor', 'system-version'];

/** What the core said of a failure of the kind "preflight". */
export interface PreflightFailure {
  /** Null for a check the page does not know. */
  check: PreflightCheck | null;
  /** The user can settle it and run the installation again. */
  retryHelps: boolean;
}

/** The installing page's run: the install sequence, what the core said of it, and its log. */
export interface RunState {
  /** "downloading" while the run follows the download; what it shows then comes from `followDownload`. */
  status: InstallStatus;
  /** The latest stage text from the core. */
  stage: string | null;
  error: string | null;
  errorSource: ErrorSource | null;
  /** What kind of installation failure, when the core said; never read from the message. */
  errorKind: InstallFailureKind | null;
  /** Whether the core kept the verified package for a retry; null when it did not say. */
  errorPackageKept: boolean | null;
  /** Only for a failure of the kind "preflight". */
  errorPreflight?: PreflightFailure;
  /** A package installation call is outstanding. */
  packageCallPending: boolean;
  log: readonly string[];
}

export const INITIAL_RUN: RunState = {
  status: 'downloading',
  stage: null,
  error: null,
  errorSource: null,
  errorKind: null,
  errorPackageKept: null,
  packageCallPending: false,
  log: [],
};

export const isDownloadingLike = (s: InstallStatus) => s === 'downloading' || s === 'verifying';
export const isInstallingLike = (s: InstallStatus) => s === 'installing' || s === 'installing-ccx' || s === 'waiting';

export const CCX_STEP = 'Installing Premiere Pro extension...';

/** What the run shows while it follows a download in this phase. */
export function initialStatus(phase: Phase): InstallStatus {
  switch (phase) {
    case 'downloaded':
      return 'waiting';
    case 'download-error':
      return 'error';
    case 'verifying':
      return 'verifying';
    default:
      return 'downloading';
  }
}

/** Each visit of the installing page starts a run that follows the download, unless the installation completed. */
export const openedRun = (run: RunState): RunState => (run.status === 'complete' ? run : INITIAL_RUN);

/**
 * The run as shown: while it follows the download (status "downloading") its status is the
 * shared download status, and a download failure is its error. Once the installation has
 * begun, or a run failed, the download no longer changes it.
 */
export function followDownload(run: RunState, phase: Phase, downloadError: string | null): RunState {
  if (run.status !== 'downloading') return run;
  const status = initialStatus(phase);
  if (status === 'error') return failed(run, downloadError, 'download');
  return status === run.status ? run : { ...run, status };
}

export function failed(
  run: RunState,
  message: string | null,
  source: ErrorSource,
  kind: InstallFailureKind | null = null,
  packageKept: boolean | null = null,
  preflight?: PreflightFailure,
): RunState {
  return {
    ...run,
    status: 'error',
    error: message,
    errorSource: source,
    errorKind: kind,
    errorPackageKept: packageKept,
    errorPreflight: preflight,
  };
}

const NO_ERROR = { error: null, errorSource: null, errorKind: null, errorPackageKept: null, errorPreflight: undefined } as const;

/** A new start of the installer download: the run follows it again and forgets the failure. */
export const followingAgain = (run: RunState): RunState => ({
  ...run,
  ...NO_ERROR,
  status: 'downloading',
  stage: null,
});

/** "Try again" on the installation alone: a fresh log, no error, the package call under way. */
export const retried = (run: RunState): RunState => ({
  ...run,
  ...NO_ERROR,
  status: 'installing',
  stage: null,
  packageCallPending: true,
  log: [],
});

/** The sequence begins with a fresh log, by the extension when it is to be installed. */
export const sequenceStarted = (run: RunState, ccx: boolean): RunState =>
  ccx
    ? { ...run, status: 'installing-ccx', stage: CCX_STEP, log: [CCX_STEP] }
    : { ...run, status: 'installing', packageCallPending: true, log: [] };

export const appended = (run: RunState, ...lines: string[]): RunState => ({ ...run, log: [...run.log, ...lines] });

export const CCX_INSTALLED_LINE = '✓ Premiere Pro extension installed successfully';

export const ccxFailureLines = (message: string): string[] => [
  `⚠ Premiere Pro extension installation failed: ${message}`,
  'You can install the extension manually later from Adobe Exchange',
];

export const ccxDownloadFailureLine = (payload: unknown): string =>
  `⚠ CCX download: ${typeof payload === 'string' ? payload : 'Premiere extension download failed'}`;

export const ccxProgressText = (payload: unknown): string =>
  typeof payload === 'string' ? payload : 'Premiere extension installation update';

/** The text lines of an `installer-log` payload; anything but a list adds none. */
export const logLines = (payload: unknown): string[] =>
  Array.isArray(payload) ? payload.filter((line): line is string => typeof line === 'string') : [];

/** An `installer-progress` payload, each member checked; `package_kept` is read here and nowhere else. */
export interface InstallerProgress {
  phase: unknown;
  message: string | null;
  kind: InstallFailureKind | null;
  packageKept: boolean | null;
  /** With the kind "preflight" only; a `retry_helps` that is not true offers no retry. */
  preflight?: PreflightFailure;
  warning: string | null;
}

export function installerProgressOf(payload: unknown): InstallerProgress {
  const { phase, message, kind, package_kept: kept, check, retry_helps: retryHelps, warning } =
    (payload ?? {}) as Record<string, unknown>;
  const failureKind = asFailureKind(kind);
  return {
    phase,
    message: typeof message === 'string' ? message : null,
    kind: failureKind,
    packageKept: typeof kept === 'boolean' ? kept : null,
    preflight:
      failureKind === 'preflight'
        ? {
            check: typeof check === 'string' && PREFLIGHT_CHECKS.includes(check) ? (check as PreflightCheck) : null,
            retryHelps: retryHelps === true,
          }
        : undefined,
    warning: typeof warning === 'string' ? warning : null,
  };
}
