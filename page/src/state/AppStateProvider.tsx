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
  type PlatformLookup,
} from './types';
import type { DownloadArgs } from './downloadRequests';

export interface AppStateOperations {
  navigate(page: PageKey): void;
  setPersona(persona: PersonaId | null): void;
  updateInstallChoices(choices: Partial<InstallChoices>): void;
  setContentLocation(path: string | null): void;
  downloadStarted(args: DownloadArgs): void;
  downloadProgressed(progress: DownloadProgressEvent): void;
  downloadVerifying(): void;
  downloadCompleted(): void;
  downloadFailed(message: string): void;
  downloadRetrying(retry: DownloadRetry): void;
  ccxInstallSucceeded(): void;
  ccxInstallFailed(message: string): void;
  /** `warning`: what did not happen although the product is installed. */
  installationCompleted(warning?: string | null): void;
  setInstallerMessage(message: string | null): void;
  platformKnown(platform: PlatformLookup): void;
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
    downloadStarted: (args) => dispatch({ type: 'DOWNLOAD_STARTED', args }),
    downloadProgressed: (progress) => dispatch({ type: 'DOWNLOAD_PROGRESSED', progress }),
    downloadVerifying: () => dispatch({ type: 'DOWNLOAD_VERIFYING' }),
    downloadCompleted: () => dispatch({ type: 'DOWNLOAD_COMPLETED' }),
    downloadFailed: (message) => dispatch({ type: 'DOWNLOAD_FAILED', message }),
    downloadRetrying: (retry) => dispatch({ type: 'DOWNLOAD_RETRYING', retry }),
    ccxInstallSucceeded: () => dispatch({ type: 'CCX_INSTALL_SUCCEEDED' }),
    ccxInstallFailed: (message) => dispatch({ type: 'CCX_INSTALL_FAILED', message }),
    installationCompleted: (warning = null) => dispatch({ type: 'INSTALLATION_COMPLETED', warning }),
    setInstallerMessage: (message) => dispatch({ type: 'SET_INSTALLER_MESSAGE', message }),
    platformKnown: (platform) => dispatch({ type: 'PLATFORM_KNOWN', platform }),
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
