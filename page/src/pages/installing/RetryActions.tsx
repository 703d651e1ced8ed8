import type { Retry } from './texts';

interface Props {
  retry: Retry;
  busy: boolean;
  onRetryDownload(): void;
  onRetryInstall(): void;
  onChooseLocation(): void;
}

export function RetryActions({ retry, busy, onRetryDownload, onRetryInstall, onChooseLocation }: Props) {
  return (
    <div class="retry-actions">
      <button
        type="button"
        class="btn-primary btn-compact"
        disabled={busy}
        onClick={retry.again === 'download' ? onRetryDownload : onRetryInstall}
      >
        Try again
      </button>
      {retry.location && (
        <button type="button" class="btn-secondary btn-compact" disabled={busy} onClick={onChooseLocation}>
          Choose another location
        </button>
      )}
    </div>
  );
}
