import { useLayoutEffect, useState } from 'preact/hooks';
import { TIP_INTERVAL_MS, TIPS } from './texts';

/** The tip index turns for as long as the page is shown, whether or not the panel is. */
export function useRotatingTip(): number {
  const [index, setIndex] = useState(0);
  // Started as the page is put in place rather than after its first paint, so the first tip's
  // time counts from when it shows.
  useLayoutEffect(() => {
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
