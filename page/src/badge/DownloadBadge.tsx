import { formatBytes } from '../format/bytes';
import { useAppState } from '../state';
import { FocusHandOff } from '../widgets/FocusHandOff';
import { ProgressRing } from '../widgets/ProgressRing';

/** Corner ring for the background download; once the package is ready it stays only on welcome. */
export function DownloadBadge() {
  const { state } = useAppState();
  const progress = state.downloadProgress;
  if (!progress) return null;
  const ready = state.phase === 'downloaded';
  if (ready && state.currentPage !== 'welcome') return null;
  const label = ready
    ? 'Quorel Studio ready to install'
    : `${formatBytes(progress.downloaded_bytes)} / ${formatBytes(progress.total_bytes)}`;
  return (
    <FocusHandOff class="download-badge">
      <ProgressRing percent={progress.percent} label={label} size={44} complete={ready} focusable />
    </FocusHandOff>
  );
}
