import { useAppState } from '../state';
import { PAGES } from '../pages';

export function PageArea() {
  const { state } = useAppState();
  const Page = PAGES[state.currentPage];
  // Keyed by page so every visit starts with fresh local state.
  return (
    <main class="page-area">
      <Page key={state.currentPage} />
    </main>
  );
}
