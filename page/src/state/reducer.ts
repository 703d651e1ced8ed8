import type { Action } from './actions';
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

export function appReducer(state: AppState, action: Action | { type: string }): AppState {
  const a = action as Action;
  switch (a.type) {
    case 'NAVIGATE':
      return { ...state, currentPage: a.page, error: null };
    case 'SET_PERSONA':
      return { ...state, persona: a.persona };
    case 'UPDATE_INSTALL_CHOICES':
      return { ...state, installChoices: mergeFlags(state.installChoices, CHOICE_KEYS, a.choices) };
    case 'SET_CONTENT_LOCATION':
      return { ...state, contentLocation: a.path };
    case 'DOWNLOAD_STARTED': {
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
        error: null,
        downloadError: null,
      };
    }
    case 'DOWNLOAD_PROGRESSED':
      // Progress after a wait means the new try is under way. The wait keeps the last progress,
      // so the badge goes on showing its percentage.
      return { ...state, downloadProgress: a.progress, downloadRetry: null };
    case 'DOWNLOAD_VERIFYING':
      return { ...state, phase: 'verifying', downloadRetry: null };
    case 'DOWNLOAD_COMPLETED':
      return { ...state, phase: 'downloaded', downloadRetry: null, downloadError: null };
    case 'DOWNLOAD_FAILED':
      return { ...state, phase: 'download-error', downloadRetry: null, error: a.message, downloadError: a.message };
    case 'DOWNLOAD_RETRYING':
      return { ...state, downloadRetry: a.retry };
    case 'CCX_INSTALL_SUCCEEDED':
      return { ...state, ccxInstalled: true, ccxError: null };
    case 'CCX_INSTALL_FAILED':
      return { ...state, ccxError: a.message };
    case 'INSTALLATION_COMPLETED':
      return { ...state, phase: 'complete', downloadRetry: null, installWarning: a.warning };
    case 'SET_INSTALLER_MESSAGE':
      return { ...state, installerMessage: a.message };
    case 'PLATFORM_KNOWN':
      return { ...state, platform: a.platform };
    default:
      return state;
  }
}
