import type { DownloadArgs } from '../bridge/commands';
import type { InstallChoices, RequestedDownload } from './types';

export type { DownloadArgs };

/**
 * Arguments for a new start of the installer download (never requested yet, or failed).
 * A start without the extension resets the core's extension download state, so a wanted
 * extension that was already requested is asked for again; the core reuses its verified copy.
 */
export function installerRestartArgs(requested: RequestedDownload, choices: InstallChoices): DownloadArgs {
  return { includeInstaller: true, includeCcx: requested.ccx && choices.premiere_ccx };
}

/**
 * What "Continue" on the configuration page still has to ask for, or null when nothing:
 * each download is requested at most once per run.
 */
export function continueDownloadArgs(requested: RequestedDownload, choices: InstallChoices): DownloadArgs | null {
  const ccx = choices.premiere_ccx && !requested.ccx;
  const installer = !requested.installer;
  if (!ccx && !installer) return null;
  // Starting the installer alone would reset an extension download requested earlier.
  return { includeInstaller: installer, includeCcx: ccx || (installer && requested.ccx && choices.premiere_ccx) };
}
