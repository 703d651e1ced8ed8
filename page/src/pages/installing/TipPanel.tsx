import { useEffect, useState } from 'preact/hooks';
import { TIP_INTERVAL_MS, TIPS } from './texts';

/** The tip index turns for as long as the page is shown, whether or not the panel is. */
export function useRotatingTip(): number {
  const [index, setIndex] = useState(0);
  useEffect(() => {
    const timer = setInterval(() => setIndex((i) => (i + 1) % TIPS.length), TIP_INTERVAL_MS);
    return () => clearInterval(timer);
  }, []);
  return index;
}

export function TipPanel({ index }: { index: number }) {
  return (
    <div class="panel tip-panel">
      <p class="tip-panel__title">Did you know?</p>
      <p class="tip-panel__text">{TIPS[index]}</p>
    </div>
  );
}
