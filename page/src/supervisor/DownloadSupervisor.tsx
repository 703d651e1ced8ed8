/**
 * Always mounted with the shell. It will follow the background download through the core's
 * download events once those commands exist; for now it starts nothing and draws nothing.
 */
export function DownloadSupervisor() {
  return null;
}
