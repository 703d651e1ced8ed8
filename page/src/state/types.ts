import type { PlatformInfo } from '../bridge/commands';
import { INITIAL_RUN, type RunState } from './installRun';

export type PageKey =
  | 'welcome'
  | 'license'
  | 'questionnaire'
  | 'configuration'
  | 'location'
  | 'installing'
  | 'complete';

/** Role id from the questionnaire; the core records it as given. */
export type PersonaId = string;

export interface InstallChoices {
  standalone: boolean;
  vst2: boolean;
  vst3: boolean;
  au: boolean;
  aax: boolean;
  premiere_ccx: boolean;
}

export interface RequestedDownload {
  installer: boolean;
  ccx: boolean;
}

/** Where the installer download stands; how the installation goes is the run's. */
export type Phase =
  | 'idle'
  | 'downloading'
  | 'verifying'
  | 'downloaded'
  | 'download-error';

/** Payload of `download-progress`, members as the core sends them. */
export interface DownloadProgressEvent {
  total_bytes: number;
  downloaded_bytes: number;
  percent: number;
  speed_bps: number;
}

/** What a failed try met: nothing connected, a connection broke, or the server said it is busy. */
export type RetryCause = 'unreachable' | 'connection-lost' | 'busy';

/** Payload of `download-retrying`: the core waits `delay_ms` before try number `attempt`. */
export interface DownloadRetryEvent {
  attempt: number;
  delay_ms: number;
  reason: string;
  cause: RetryCause;
  /** The host name the failed try asked, without credentials. */
  host: string;
}

/** The core's wait before it tries the installer download again, on the page's clock. */
export interface DownloadRetry {
  attempt: number;
  /** `Date.now()` at which the next try starts. */
  retryAt: number;
  cause: RetryCause;
  host: string;
}

/** What `get_platform_info` told, asked once at load. */
export type PlatformLookup =
  | { status: 'pending' }
  | { status: 'failed' }
  | { status: 'known'; info: PlatformInfo | null };

export interface AppState {
  currentPage: PageKey;
  persona: PersonaId | null;
  installChoices: InstallChoices;
  contentLocation: string | null;
  requestedDownload: RequestedDownload;
  phase: Phase;
  downloadProgress: DownloadProgressEvent | null;
  /** Set while the core waits to retry; cleared by the next progress or phase. */
  downloadRetry: DownloadRetry | null;
  ccxError: string | null;
  /** The last installer download failure; it survives navigation. */
  downloadError: string | null;
  /** The extension was installed in this run, so a later attempt does not install it again. */
  ccxInstalled: boolean;
  /** What did not happen although the installation completed; the completion page says it. */
  installWarning: string | null;
  platform: PlatformLookup;
  run: RunState;
}

export const INITIAL_STATE: AppState = {
  currentPage: 'welcome',
  persona: null,
  installChoices: {
    standalone: true,
    vst2: true,
    vst3: true,
    au: true,
    aax: true,
    premiere_ccx: true,
  },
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
  run: INITIAL_RUN,
};
