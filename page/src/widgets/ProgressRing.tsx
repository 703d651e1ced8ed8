import { useId } from 'preact/hooks';
import { clampPercent } from '../format/bytes';
import { CHECK_MARK, StrokeIcon } from './StrokeIcon';

const STROKE = 3;

interface Props {
  percent: number | null | undefined;
  /** Shown in a tooltip while the pointer is over the ring (or it has keyboard focus). */
  label?: string;
  size?: number;
  complete?: boolean;
  /** Lets keyboard users reach the ring and its tooltip. */
  focusable?: boolean;
}

/**
 * Circular progress drawn with SVG attributes only: the page's policy refuses inline styles.
 */
export function ProgressRing({ percent, label, size = 40, complete = false, focusable = false }: Props) {
  const tooltipId = useId();
  const p = clampPercent(percent);
  const shown = Math.round(p);
  const r = (size - STROKE) / 2;
  const c = 2 * Math.PI * r;
  const centre = size / 2;
  const check = 0.42 * size;
  const hasLabel = Boolean(label);
  return (
    <div class="ring-wrap">
      <div
        class="ring"
        role="img"
        aria-label={`Download progress: ${shown}%`}
        aria-describedby={hasLabel ? tooltipId : undefined}
        tabIndex={focusable ? 0 : undefined}
      >
        <svg width={size} height={size} viewBox={`0 0 ${size} ${size}`} aria-hidden="true" focusable="false">
          <g transform={`rotate(-90 ${centre} ${centre})`}>
            <circle class="ring__track" cx={centre} cy={centre} r={r} fill="none" stroke-width={STROKE} />
            <circle
              class={`ring__arc${complete ? ' ring__arc--complete' : ''}`}
              cx={centre}
              cy={centre}
              r={r}
              fill="none"
              stroke-width={STROKE}
              stroke-linecap="round"
              stroke-dasharray={c}
              stroke-dashoffset={complete ? 0 : c - (p / 100) * c}
            />
          </g>
          {complete ? (
            <StrokeIcon
              class="ring__check"
              x={centre - check / 2}
              y={centre - check / 2}
              width={check}
              height={check}
              strokeWidth={3}
              path={CHECK_MARK}
            />
          ) : (
            <text
              class="ring__text"
              x={centre}
              y={centre}
              text-anchor="middle"
              dominant-baseline="central"
              font-size={Math.max(9, 0.14 * size)}
            >
              {shown}%
            </text>
          )}
        </svg>
      </div>
      {hasLabel && (
        <div id={tooltipId} class="ring__tooltip" role="tooltip">
          {label}
        </div>
      )}
    </div>
  );
}
