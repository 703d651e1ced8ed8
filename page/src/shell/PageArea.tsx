import { useLayoutEffect, useRef } from 'preact/hooks';
import { useAppState } from '../state';
import { PAGES } from '../pages';

/**
 * Puts focus on the page's heading, so a screen reader announces the new page and the keyboard
 * goes on from its top; unless the page has already put focus on a control of its own.
 */
export function focusPageHeading(area: HTMLElement): void {
  if (area.contains(document.activeElement)) return;
  const heading = area.querySelector('h1');
  if (!heading) return;
  heading.tabIndex = -1;
  heading.focus({ preventScroll: true });
}

export function PageArea() {
  const { state } = useAppState();
  const Page = PAGES[state.currentPage];
  const area = useRef<HTMLElement>(null);
  const first = useRef(true);

  // A layout effect runs before the new page is painted and can take a key press, so a quick
  // Tab starts from the heading instead of being pulled back to it. The first page keeps focus
  // where the window put it.
  useLayoutEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    if (area.current) focusPageHeading(area.current);
  }, [state.currentPage]);

  // Keyed by page so every visit starts with fresh local state.
  return (
    <main class="page-area" ref={area}>
      <Page key={state.currentPage} />
    </main>
  );
}
