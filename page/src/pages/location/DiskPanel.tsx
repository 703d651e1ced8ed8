import { formatBytes } from '../../format/bytes';
import { isLowSpace, type DiskFigures } from './location';

export function DiskPanel({ disk }: { disk: DiskFigures | null }) {
  if (!disk) {
    return (
      <div class="panel disk-panel">
        <p class="disk-panel__note">
          Content will be installed to the selected directory under a "Factory Assets" subfolder.
        </p>
      </div>
    );
  }
  return (
    <div class="panel disk-panel">
      <p class="disk-panel__row disk-panel__row--available">
        <span>Available space</span>
        <span class="disk-panel__value">{formatBytes(disk.available_bytes)}</span>
      </p>
      <p class="disk-panel__row disk-panel__row--total">
        <span>Total disk space</span>
        <span>{formatBytes(disk.total_bytes)}</span>
      </p>
      {isLowSpace(disk.available_bytes) && (
        <p class="disk-panel__warning">Low disk space. Quorel Studio requires at least 2 GB for the sound library.</p>
      )}
    </div>
  );
}
