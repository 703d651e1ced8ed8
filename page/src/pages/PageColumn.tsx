import type { ComponentChildren } from 'preact';
import type { PageKey } from '../state';

type Width = 'narrow' | 'wide' | 'complete';

/** The centred column every wizard page stands in; `data-page` tells a driver which page shows. */
export function PageColumn({
  page,
  width = 'narrow',
  children,
}: {
  page: PageKey;
  width?: Width;
  children: ComponentChildren;
}) {
  return (
    <section class={`page-column page-column--${width}`} data-page={page}>
      {children}
    </section>
  );
}
