import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';

const FOCUSABLE =
  'a[href], button:not(:disabled), input:not(:disabled), select:not(:disabled), textarea:not(:disabled), [tabindex]:not([tabindex="-1"])';

/** The control keyboard focus falls back to when `leaving` goes: the one before it in the tab order, else the one after. */
export function neighbourControl(leaving: Element): HTMLElement | null {
  const controls = [...document.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (el) => !leaving.contains(el) && el.getClientRects().length > 0,
  );
  const before = controls.filter((el) => el.compareDocumentPosition(leaving) & Node.DOCUMENT_POSITION_FOLLOWING);
  return before[before.length - 1] ?? controls.find((el) => !before.includes(el)) ?? null;
}

/**
 * A box that, taken off the page while it holds focus, hands focus to the neighbouring control
 * rather than letting it fall to the page body.
 */
export function FocusHandOff({ class: className, children }: { class?: string; children: ComponentChildren }) {
  const box = useRef<HTMLDivElement>(null);
  // Cleanups run while the box is still in the document.
  useLayoutEffect(
    () => () => {
      const el = box.current;
      if (el?.contains(document.activeElement)) neighbourControl(el)?.focus({ preventScroll: true });
    },
    [],
  );
  return (
    <div class={className} ref={box}>
      {children}
    </div>
  );
}
