import type { DownloadArgs } from './downloadRequests';
import type {
  DownloadProgressEvent,
  DownloadRetry,
  InstallChoices,
  PageKey,
  PersonaId,
  PlatformLookup,
} from './types';

// Download and installation actions are named after what happened: one event, one action.
export type Action =
  | { type: 'NAVIGATE'; page: PageKey }
  | { type: 'SET_PERSONA'; persona: PersonaId | null }
  | { type: 'UPDATE_INSTALL_CHOICES'; choices: Partial<InstallChoices> }
  | { type: 'SET_CONTENT_LOCATION'; path: string | null }
  | { type: 'DOWNLOAD_STARTED'; args: DownloadArgs }
  | { type: 'DOWNLOAD_PROGRESSED'; progress: DownloadProgressEvent }
  | { type: 'DOWNLOAD_VERIFYING' }
  | { type: 'DOWNLOAD_COMPLETED' }
  | { type: 'DOWNLOAD_FAILED'; message: string }
  | { type: 'DOWNLOAD_RETRYING'; retry: DownloadRetry }
  | { type: 'CCX_INSTALL_SUCCEEDED' }
  | { type: 'CCX_INSTALL_FAILED'; message: string }
  | { type: 'INSTALLATION_COMPLETED'; warning: string | null }
  | { type: 'SET_INSTALLER_MESSAGE'; message: string | null }
  | { type: 'PLATFORM_KNOWN'; platform: PlatformLookup };
