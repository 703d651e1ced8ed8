import { createContext, type ComponentChildren } from 'preact';
import { useContext, useMemo, useReducer } from 'preact/hooks';
import type { Action } from './actions';
import { appReducer } from './reducer';
import { INITIAL_STATE, type AppState } from './types';

export interface AppStateValue {
  state: AppState;
  dispatch(action: Action): void;
}

const AppStateContext = createContext<AppStateValue | null>(null);

interface ProviderProps {
  children?: ComponentChildren;
  /** Starting record; the page always starts from the initial state, tests may start elsewhere. */
  initialState?: AppState;
}

export function AppStateProvider({ children, initialState = INITIAL_STATE }: ProviderProps) {
  // dispatch never changes, so whoever holds it may keep it for the page's life.
  const [state, dispatch] = useReducer(appReducer, initialState);
  const value = useMemo(() => ({ state, dispatch }), [state]);
  return <AppStateContext.Provider value={value}>{children}</AppStateContext.Provider>;
}

export function useAppState(): AppStateValue {
  const value = useContext(AppStateContext);
  if (value === null) throw new Error('useAppState must be used within AppStateProvider');
  return value;
}
