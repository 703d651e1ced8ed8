import { invokeCommand } from './invokeCommand';

// One typed function per core command (docs/bridge.md). Results are typed as the core sends
// them, every member `unknown` where the page has to check it before use.

/** `get_platform_info`: the system the core runs on ("macos", "windows", …). */
export interface PlatformInfo {
  os?: unknown;
  arch?: unknown;
  is_macos?: unknown;
}

/** `get_version_info`. */
export interface VersionInfo {
  qs_version?: unknown;
  installer_version?: unknown;
}

/** What `start_installer_download` fetches. */
export interface DownloadArgs {
  includeInstaller: boolean;
  includeCcx: boolean;
}

/** `run_installer`'s arguments; the choices are sent as the page holds them. */
export interface InstallerArgs {
  choices: object;
  contentLocation: string | null;
  persona: string | null;
}

export const getPlatformInfo = () => invokeCommand<PlatformInfo | null>('get_platform_info');
export const getVersionInfo = () => invokeCommand<VersionInfo | null>('get_version_info');
export const startInstallerDownload = (args: DownloadArgs) =>
  invokeCommand<null>('start_installer_download', { includeInstaller: args.includeInstaller, includeCcx: args.includeCcx });
export const getDownloadProgress = () => invokeCommand<unknown>('get_download_progress');
export const runInstaller = (args: InstallerArgs) =>
  invokeCommand<null>('run_installer', {
    choices: args.choices,
    contentLocation: args.contentLocation,
    persona: args.persona,
  });
export const installCcx = () => invokeCommand<unknown>('install_ccx');
export const writeQuestionnaire = (persona: string | null) => invokeCommand<null>('write_questionnaire', { persona });
export const checkUpiaAvailable = () => invokeCommand<boolean>('check_upia_available');
export const getExistingContentLocation = () => invokeCommand<unknown>('get_existing_content_location');
export const browseDirectory = (defaultPath: string) => invokeCommand<unknown>('browse_directory', { defaultPath });
export const checkContentLocationWritable = (path: string) =>
  invokeCommand<null>('check_content_location_writable', { path });
/** Answers `{ total_bytes, available_bytes }` or null; checked by the location page. */
export const getDiskSpace = (path: string) => invokeCommand<unknown>('get_disk_space', { path });
export const launchApp = () => invokeCommand<null>('launch_app');
export const launchPremiere = () => invokeCommand<null>('launch_premiere');
