export * from './types';
export type { Action } from './actions';
export { appReducer } from './reducer';
export * from './flow';
export * from './downloadRequests';
export { AppStateProvider, useAppState } from './AppStateProvider';
export type { AppStateOperations, AppStateValue } from './AppStateProvider';
