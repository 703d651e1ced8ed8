import type { PageKey } from '../state';
import { useAppState } from '../state';

export function BackButton({ target }: { target: PageKey }) {
  const { navigate } = useAppState();
  return (
    <button type="button" class="back-button" aria-label="Go back" onClick={() => navigate(target)}>
      <svg
        class="back-button__icon"
        viewBox="0 0 24 24"
        fill="none"
        stroke="currentColor"
        stroke-width="2"
        stroke-linecap="round"
        stroke-linejoin="round"
        aria-hidden="true"
      >
        <path d="M15.75 19.5L8.25 12l7.5-7.5" />
      </svg>
    </button>
  );
}
