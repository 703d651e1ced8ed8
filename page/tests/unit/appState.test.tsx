import { afterEach, describe, expect, it } from 'vitest';
import { AppStateProvider, useAppState, type AppStateValue } from '../../src/state';
import { mount } from './render';
import { act } from 'preact/test-utils';

let cleanup: (() => void) | undefined;
afterEach(() => cleanup?.());

describe('useAppState', () => {
  it('throws the documented message outside the provider', () => {
    function Orphan() {
      useAppState();
      return null;
    }
    expect(() => mount(<Orphan />)).toThrow(new Error('useAppState must be used within AppStateProvider'));
  });

  it('hands out a dispatch that stays the same while the record changes', () => {
    const seen: AppStateValue[] = [];
    function Probe() {
      seen.push(useAppState());
      return null;
    }
    cleanup = mount(
      <AppStateProvider>
        <Probe />
      </AppStateProvider>,
    ).unmount;

    const first = seen[0];
    act(() => first.dispatch({ type: 'installChoicesChanged', choices: { aax: false } }));
    act(() => first.dispatch({ type: 'downloadFailed', message: 'Download error: x' }));
    act(() => first.dispatch({ type: 'navigated', page: 'license' }));

    const last = seen[seen.length - 1];
    expect(seen.length).toBe(4);
    expect(last.state.installChoices.aax).toBe(false);
    expect(last.state.currentPage).toBe('license');
    expect(last.state.downloadError).toBe('Download error: x');
    expect(Object.keys(first).sort()).toEqual(['dispatch', 'state']);
    expect(last.dispatch).toBe(first.dispatch);
  });
});
