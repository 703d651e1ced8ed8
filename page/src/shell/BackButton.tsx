import type { PageKey } from '../state';
import { useAppState } from '../state';
import { StrokeIcon } from '../widgets/StrokeIcon';

export function BackButton({ target }: { target: PageKey }) {
  const { dispatch } = useAppState();
  return (
    <button
      type="button"
      class="back-button"
      aria-label="Go back"
      onClick={() => dispatch({ type: 'navigated', page: target })}
    >
      <StrokeIcon class="back-button__icon" path="M15.75 19.5L8.25 12l7.5-7.5" />
    </button>
  );
}
