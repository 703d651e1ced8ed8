const MIB = 1_048_576;

/** Rounds to `digits` decimals with halves going up, free of the binary surprises of toFixed. */
function roundHalfUp(value: number, digits: number): number {
  const scale = 10 ** digits;
  return Math.floor(value * scale + 0.5 + 1e-9) / scale;
}

/** "0 MB" for nothing; whole mebibytes up to 1024 MiB; gibibytes with one decimal above. */
export function formatBytes(bytes: number | null | undefined): string {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes === 0) return '0 MB';
  const mib = bytes / MIB;
  if (mib > 1024) return `${roundHalfUp(mib / 1024, 1).toFixed(1)} GB`;
  return `${roundHalfUp(mib, 0).toFixed(0)} MB`;
}

/** Empty while no speed is known, so the slot stays blank rather than reading 0. */
export function formatSpeed(bytesPerSecond: number | null | undefined): string {
  if (typeof bytesPerSecond !== 'number' || !Number.isFinite(bytesPerSecond) || bytesPerSecond === 0) return '';
  return `${roundHalfUp(bytesPerSecond / MIB, 1).toFixed(1)} MB/s`;
}

/** A percentage fit for drawing: missing or invalid counts as 0, the rest is held to 0..100. */
export function clampPercent(percent: number | null | undefined): number {
  if (typeof percent !== 'number' || Number.isNaN(percent)) return 0;
  return Math.min(100, Math.max(0, percent));
}
