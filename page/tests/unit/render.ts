import { render, type VNode } from 'preact';
import { act } from 'preact/test-utils';

/** Mounts a tree into a fresh container; returns it with a cleanup. */
export function mount(tree: VNode): { container: HTMLElement; unmount: () => void } {
  const container = document.createElement('div');
  document.body.appendChild(container);
  act(() => {
    render(tree, container);
  });
  return {
    container,
    unmount: () => {
      act(() => render(null, container));
      container.remove();
    },
  };
}

export function click(element: Element | null): void {
  if (!element) throw new Error('nothing to click');
  act(() => {
    (element as HTMLElement).click();
  });
}
