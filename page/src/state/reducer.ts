import type { Action } from './actions';
import type { AppState, InstallChoices, RequestedDownload } from './types';

const CHOICE_KEYS: readonly (keyof InstallChoices)[] = [
  'standalone',
  'vst2',
  'vst3',
  'au',
  'aax',
  'premiere_ccx',
];
const REQUEST_KEYS: readonly (keyof RequestedDownload)[] = ['installer', 'ccx'];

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
    case 'MARK_DOWNLOAD_REQUESTED':
      return {
        ...state,
        requestedDownload: mergeFlags(state.requestedDownload, REQUEST_KEYS, a.requested),
      };
    case 'SET_PHASE':
      return { ...state, phase: a.phase, downloadRetry: a.phase === 'downloading' ? state.downloadRetry : null };
    case 'SET_DOWNLOAD_PROGRESS':
      // Progress after a wait means the new try is under way. The wait keeps the last progress,
      // so the badge goes on showing its percentage.
      return { ...state, downloadProgress: a.progress, downloadRetry: null };
    case 'DOWNLOAD_RETRYING':
      return { ...state, downloadRetry: a.retry };
    case 'SET_INSTALLER_MESSAGE':
      return { ...state, installerMessage: a.message };
    case 'SET_ERROR':
      return { ...state, error: a.error };
    case 'CLEAR_ERROR':
      return { ...state, error: null };
    case 'SET_CCX_ERROR':
      return { ...state, ccxError: a.error };
    case 'SET_DOWNLOAD_ERROR':
      return { ...state, downloadError: a.error };
    case 'SET_CCX_INSTALLED':
      return { ...state, ccxInstalled: a.installed };
    default:
      return state;
  }
}
