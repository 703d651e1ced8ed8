import { useEffect, useRef } from 'preact/hooks';
import { useAppState } from '../state';
import { PAGES } from '../pages';

export function PageArea() {
  const { state } = useAppState();
  const Page = PAGES[state.currentPage];
  const area = useRef<HTMLElement>(null);
  const first = useRef(true);

  // After a page change, focus goes to the new page's heading: a screen reader announces it
  // and the keyboard continues from the top of the new page.
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    const heading = area.current?.querySelector('h1');
    if (!heading) return;
    heading.tabIndex = -1;
    heading.focus({ preventScroll: true });
  }, [state.currentPage]);

  // Keyed by page so every visit starts with fresh local state.
  return (
    <main class="page-area" ref={area}>
      <Page key={state.currentPage} />
    </main>
  );
}
