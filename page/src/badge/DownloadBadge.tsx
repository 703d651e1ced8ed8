import { formatBytes } from '../format/bytes';
import { useAppState } from '../state';
import { FocusHandOff } from '../widgets/FocusHandOff';
import { useRetryText } from '../supervisor/retryCountdown';
import { ProgressRing } from '../widgets/ProgressRing';

/** Corner ring for the background download; once the package is ready it stays only on welcome. */
export function DownloadBadge() {
  const { state } = useAppState();
  const progress = state.downloadProgress;
  const ready = state.phase === 'downloaded';
  // While the core waits to retry, the ring keeps its last percentage and says why it stands still.
  const retry = useRetryText(ready ? null : state.downloadRetry);
  // A wait before any byte arrived shows too, on an empty ring.
  if (!progress && !retry) return null;
  if (ready && state.currentPage !== 'welcome') return null;
  const label = ready
    ? 'Quorel Studio ready to install'
    : (retry ?? `${formatBytes(progress?.downloaded_bytes)} / ${formatBytes(progress?.total_bytes)}`);
  return (
    <FocusHandOff class="download-badge">
      {retry && (
        <p class="download-badge__note" role="status">
          {retry}
        </p>
      )}
      <ProgressRing percent={progress?.percent ?? 0} label={label} size={44} complete={ready} focusable />
    </FocusHandOff>
  );
}
