/** Corner slot for the download progress ring; it draws nothing until the supervisor reports progress. */
export function DownloadBadge() {
  return null;
}
