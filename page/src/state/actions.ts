import type {
  DownloadProgressEvent,
  DownloadRetry,
  InstallChoices,
  PageKey,
  PersonaId,
  Phase,
  RequestedDownload,
} from './types';

export type Action =
  | { type: 'NAVIGATE'; page: PageKey }
  | { type: 'SET_PERSONA'; persona: PersonaId | null }
  | { type: 'UPDATE_INSTALL_CHOICES'; choices: Partial<InstallChoices> }
  | { type: 'SET_CONTENT_LOCATION'; path: string | null }
  | { type: 'MARK_DOWNLOAD_REQUESTED'; requested: Partial<RequestedDownload> }
  | { type: 'SET_PHASE'; phase: Phase }
  | { type: 'SET_DOWNLOAD_PROGRESS'; progress: DownloadProgressEvent | null }
  | { type: 'DOWNLOAD_RETRYING'; retry: DownloadRetry }
  | { type: 'SET_INSTALLER_MESSAGE'; message: string | null }
  | { type: 'SET_ERROR'; error: string | null }
  | { type: 'CLEAR_ERROR' }
  | { type: 'SET_CCX_ERROR'; error: string | null }
  | { type: 'SET_DOWNLOAD_ERROR'; error: string | null }
  | { type: 'SET_CCX_INSTALLED'; installed: boolean };
