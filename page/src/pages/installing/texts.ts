import {
  CCX_STEP,
  isInstallingLike,
  type ErrorSource,
  type InstallFailureKind,
  type InstallStatus,
  type PreflightFailure,
} from '../../state';

export const TIPS: readonly string[] = [
  'Quorel Studio includes over 100 built-in presets to get you started.',
  'Use the AI-powered sound search to find exactly the right sound for your project.',
  'The Perform mode lets you trigger and layer sounds in real-time.',
  "You can import your own samples and process them with Quorel Studio's engine.",
  'Connect to your DAW via VST3 or AU for seamless integration.',
  'The Content Library has thousands of professional sound effects available.',
];

export const TIP_INTERVAL_MS = 5000;

export function headingOf(status: InstallStatus): string {
  if (status === 'downloading') return 'Downloading Quorel Studio';
  if (status === 'verifying') return 'Verifying download...';
  if (status === 'complete') return 'Installation complete!';
  if (status === 'error') return 'Something went wrong';
  return 'Installing...';
}

export function subLineOf(status: InstallStatus): string | null {
  switch (status) {
    case 'downloading':
      return 'This should only take a few minutes.';
    case 'verifying':
      return 'Checking file integrity.';
    case 'installing':
    case 'waiting':
      return 'You may be asked for your password.';
    case 'installing-ccx':
      return 'Setting up Velamund AI for Premiere Pro';
    case 'complete':
      return 'Everything is ready.';
    default:
      return null;
  }
}

export function spinnerText(status: InstallStatus, stage: string | null): string {
  if (status === 'installing-ccx') return CCX_STEP;
  // The sub-line may already say what the stage ends with; once on the screen is enough.
  const subLine = subLineOf(status);
  const shown = stage !== null && subLine && stage.endsWith(subLine) ? stage.slice(0, -subLine.length).trim() : stage;
  return shown || 'Running installer...';
}

/** The panel shows the text before the first bracketed detail; the log keeps the whole. */
export function errorHeadline(message: string): string {
  const cut = message.indexOf('(');
  const head = (cut < 0 ? message : message.slice(0, cut)).trim();
  // A message that opens with its bracket would leave nothing to read.
  return head === '' ? message.trim() : head;
}

export function logPlaceholder(status: InstallStatus, hasError: boolean, lineCount: number): string | null {
  if (hasError || lineCount > 0) return null;
  return isInstallingLike(status) ? 'Waiting for installer output...' : 'No log output yet.';
}

/**
 * What the user may do after a failure, chosen by the kind the core named and by whether it kept
 * the verified package, never by the text. "Try again" runs the installation alone when the
 * package is kept, else the download first (which installs once it is done); the core is the one
 * to say which, since only it knows what happened to the package. Failures another try cannot
 * mend offer nothing: a signature refusal (another download brings the same package), a package
 * installer that failed, another installation running, or a kind the page does not know. A problem
 * the checks before the password prompt found offers it only when the core says the user can
 * settle it (quit Quorel Studio, free some space).
 */
export interface Retry {
  again: 'download' | 'install';
  /** Another content location may help too. */
  location: boolean;
}

export function retryFor(
  source: ErrorSource | null,
  kind: InstallFailureKind | null,
  packageKept: boolean | null,
  preflight?: PreflightFailure,
): Retry | null {
  if (source === 'download') return { again: 'download', location: false };
  if (source !== 'install') return null;
  const again = packageKept === true ? 'install' : 'download';
  switch (kind) {
    case 'preflight':
      return preflight?.retryHelps === true ? { again, location: false } : null;
    case 'location':
    case 'not-permitted':
      return { again, location: true };
    case 'cancelled':
    case 'scripting-unavailable':
    case 'verification':
    case 'copy-failed':
      return { again, location: false };
    default:
      return null;
  }
}

/**
 * The offline installer is the way on unless the problem is this Mac's own state, which it does
 * not change: Quorel Studio running or a full disk. Every other failure keeps the link.
 */
export function offersOfflineInstaller(kind: InstallFailureKind | null, preflight?: PreflightFailure): boolean {
  return !(kind === 'preflight' && (preflight?.check === 'space' || preflight?.check === 'product-running'));
}
