import type { DownloadArgs } from './downloadRequests';
import type {
  DownloadProgressEvent,
  DownloadRetry,
  InstallChoices,
  PageKey,
  PersonaId,
  PlatformLookup,
} from './types';

// Named after what happened: one event, one action. Core event payloads come as the core sent
// them (`unknown`) and are checked by the reducer.
export type Action =
  | { type: 'navigated'; page: PageKey }
  | { type: 'personaChosen'; persona: PersonaId | null }
  | { type: 'installChoicesChanged'; choices: Partial<InstallChoices> }
  | { type: 'contentLocationChosen'; path: string | null }
  | { type: 'platformKnown'; platform: PlatformLookup }
  // The installer download, as the supervisor hears it.
  | { type: 'downloadStarted'; args: DownloadArgs }
  | { type: 'downloadProgressed'; progress: DownloadProgressEvent }
  | { type: 'downloadVerifying' }
  | { type: 'downloadCompleted' }
  | { type: 'downloadFailed'; message: string }
  | { type: 'downloadRetrying'; retry: DownloadRetry }
  | { type: 'ccxDownloadFailed'; payload: unknown }
  // The installing page's run: its calls, and the core's events while it runs.
  | { type: 'installStarted'; ccx: boolean }
  | { type: 'ccxInstallProgressed'; payload: unknown }
  | { type: 'ccxInstallSucceeded' }
  | { type: 'ccxInstallFailed'; message: string }
  | { type: 'packageInstallStarted' }
  | { type: 'installerProgressed'; payload: unknown }
  | { type: 'installerLogged'; lines: unknown }
  | { type: 'packageInstallSucceeded' }
  | { type: 'packageInstallFailed'; message: string }
  | { type: 'installRetried' };
