import { createContext, type ComponentChildren } from 'preact';
import { useContext, useMemo, useReducer } from 'preact/hooks';
import type { Action } from './actions';
import { appReducer } from './reducer';
import {
  INITIAL_STATE,
  type AppState,
  type DownloadProgressEvent,
  type DownloadRetry,
  type InstallChoices,
  type PageKey,
  type PersonaId,
  type Phase,
  type RequestedDownload,
} from './types';

export interface AppStateOperations {
  navigate(page: PageKey): void;
  setPersona(persona: PersonaId | null): void;
  updateInstallChoices(choices: Partial<InstallChoices>): void;
  setContentLocation(path: string | null): void;
  markDownloadRequested(requested: Partial<RequestedDownload>): void;
  setPhase(phase: Phase): void;
  setDownloadProgress(progress: DownloadProgressEvent | null): void;
  downloadRetrying(retry: DownloadRetry): void;
  setInstallerMessage(message: string | null): void;
  setError(error: string | null): void;
  clearError(): void;
  setCcxError(error: string | null): void;
  setDownloadError(error: string | null): void;
  setCcxInstalled(installed: boolean): void;
}

export interface AppStateValue extends AppStateOperations {
  state: AppState;
}

const AppStateContext = createContext<AppStateValue | null>(null);

function operationsFor(dispatch: (action: Action) => void): AppStateOperations {
  return {
    navigate: (page) => dispatch({ type: 'NAVIGATE', page }),
    setPersona: (persona) => dispatch({ type: 'SET_PERSONA', persona }),
    updateInstallChoices: (choices) => dispatch({ type: 'UPDATE_INSTALL_CHOICES', choices }),
    setContentLocation: (path) => dispatch({ type: 'SET_CONTENT_LOCATION', path }),
    markDownloadRequested: (requested) => dispatch({ type: 'MARK_DOWNLOAD_REQUESTED', requested }),
    setPhase: (phase) => dispatch({ type: 'SET_PHASE', phase }),
    setDownloadProgress: (progress) => dispatch({ type: 'SET_DOWNLOAD_PROGRESS', progress }),
    downloadRetrying: (retry) => dispatch({ type: 'DOWNLOAD_RETRYING', retry }),
    setInstallerMessage: (message) => dispatch({ type: 'SET_INSTALLER_MESSAGE', message }),
    setError: (error) => dispatch({ type: 'SET_ERROR', error }),
    clearError: () => dispatch({ type: 'CLEAR_ERROR' }),
    setCcxError: (error) => dispatch({ type: 'SET_CCX_ERROR', error }),
    setDownloadError: (error) => dispatch({ type: 'SET_DOWNLOAD_ERROR', error }),
    setCcxInstalled: (installed) => dispatch({ type: 'SET_CCX_INSTALLED', installed }),
  };
}

interface ProviderProps {
  children?: ComponentChildren;
  /** Starting record; the page always starts from the initial state, tests may start elsewhere. */
  initialState?: AppState;
}

export function AppStateProvider({ children, initialState = INITIAL_STATE }: ProviderProps) {
  const [state, dispatch] = useReducer(appReducer, initialState);
  // dispatch never changes, so the operations are made once and stay valid for the page's life.
  const operations = useMemo(() => operationsFor(dispatch), []);
  const value = useMemo(() => ({ state, ...operations }), [state, operations]);
  return <AppStateContext.Provider value={value}>{children}</AppStateContext.Provider>;
}

export function useAppState(): AppStateValue {
  const value = useContext(AppStateContext);
  if (value === null) throw new Error('useAppState must be used within AppStateProvider');
  return value;
}
