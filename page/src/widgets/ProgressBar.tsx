import { clampPercent } from '../format/bytes';

interface Props {
  percent: number | null | undefined;
  label: string;
  /** Read out instead of the bare number, e.g. with the byte counts. */
  valueText?: string;
}

/** The fill is an SVG rectangle sized by attribute, so no inline style is needed. */
export function ProgressBar({ percent, label, valueText }: Props) {
  const p = clampPercent(percent);
  return (
    <div
      class="progress-bar"
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(p)}
      aria-valuetext={valueText}
    >
      <svg class="progress-bar__svg" width="100%" height="8" aria-hidden="true" focusable="false">
        <rect class="progress-bar__fill" x="0" y="0" height="8" rx="4" width={`${p}%`} />
      </svg>
    </div>
  );
}
