import { formatBytes, formatSpeed, clampPercent } from '../../format/bytes';
import {
  isDownloadingLike,
  isInstallingLike,
  type DownloadProgressEvent,
  type DownloadRetry,
  type InstallStatus,
} from '../../state';
import { useRetryText } from '../../supervisor/retryCountdown';
import { CheckMark } from '../../shell/CheckMark';
import { ProgressBar } from '../../widgets/ProgressBar';
import { Spinner } from '../../widgets/Spinner';
import { spinnerText } from './texts';

interface Props {
  status: InstallStatus;
  progress: DownloadProgressEvent | null;
  stage: string | null;
  /** A pending retry of the download; its countdown takes the speed's place. */
  retry?: DownloadRetry | null;
}

export function ProgressArea({ status, progress, stage, retry = null }: Props) {
  const retryText = useRetryText(isDownloadingLike(status) ? retry : null);
  if (isDownloadingLike(status)) {
    if (!progress) {
      return (
        <div class="progress-area">
          <p class="progress-area__preparing" role={retryText ? 'status' : undefined}>
            {retryText ?? 'Preparing download...'}
          </p>
          <ProgressBar percent={0} label="Download progress" />
        </div>
      );
    }
    const bytes = `${formatBytes(progress.downloaded_bytes)} / ${formatBytes(progress.total_bytes)}`;
    const percent = Math.round(clampPercent(progress.percent));
    return (
      <div class="progress-area">
        <p class="progress-area__row">
          <span class="progress-area__bytes">{bytes}</span>
          {retryText ? (
            <span class="progress-area__speed progress-area__retry" role="status">
              {retryText}
            </span>
          ) : (
            <span class="progress-area__speed">{formatSpeed(progress.speed_bps)}</span>
          )}
        </p>
        <ProgressBar percent={progress.percent} label="Download progress" valueText={`${percent}%, ${bytes}`} />
        <p class="progress-area__percent" aria-hidden="true">
          {percent}%
        </p>
      </div>
    );
  }
  if (isInstallingLike(status)) {
    return (
      <div class="progress-area progress-area--centred">
        <Spinner />
        <span class="progress-area__stage">{spinnerText(status, stage)}</span>
      </div>
    );
  }
  if (status === 'complete') {
    return (
      <div class="progress-area progress-area--centred progress-area--done">
        <CheckMark class="progress-area__check" strokeWidth={2} />
        <span>Installed successfully</span>
      </div>
    );
  }
  return null;
}
