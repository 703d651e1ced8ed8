import type { JSX } from 'preact';

/** A line icon in a 24-unit box, drawn in the current text colour; decorative for assistive technology. */
export function StrokeIcon({
  path,
  strokeWidth = 2,
  ...svg
}: { path: string; strokeWidth?: number } & JSX.SVGAttributes<SVGSVGElement>) {
  return (
    <svg
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      stroke-width={strokeWidth}
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
      {...svg}
    >
      <path d={path} />
    </svg>
  );
}

export const CHECK_MARK = 'M5 13l4 4L19 7';
