import type { ComponentChildren } from 'preact';

type Width = 'narrow' | 'wide' | 'complete';

/** The centred column every wizard page stands in; widths follow the page type. */
export function PageColumn({ width = 'narrow', children }: { width?: Width; children: ComponentChildren }) {
  return <section class={`page-column page-column--${width}`}>{children}</section>;
}
