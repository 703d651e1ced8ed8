export * from './types';
export type { Action } from './actions';
export { appReducer } from './reducer';
export {
  CCX_STEP,
  followDownload,
  INITIAL_RUN,
  initialStatus,
  isDownloadingLike,
  isInstallingLike,
  openedRun,
  type ErrorSource,
  type InstallFailureKind,
  type InstallStatus,
  type PreflightFailure,
  type RunState,
} from './installRun';
export * from './flow';
export * from './downloadRequests';
export { AppStateProvider, useAppState } from './AppStateProvider';
export type { AppStateValue } from './AppStateProvider';
