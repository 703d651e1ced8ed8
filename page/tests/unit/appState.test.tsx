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

  it('hands out operations that stay the same while the record changes', () => {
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
    act(() => first.updateInstallChoices({ aax: false }));
    act(() => first.downloadFailed('Download error: x'));
    act(() => first.navigate('license'));

    const last = seen[seen.length - 1];
    expect(seen.length).toBe(4);
    expect(last.state.installChoices.aax).toBe(false);
    expect(last.state.currentPage).toBe('license');
    expect(last.state.error).toBeNull();
    const names = Object.keys(first).filter((k) => k !== 'state');
    expect(names.sort()).toEqual(
      [
        'navigate', 'setPersona', 'updateInstallChoices', 'setContentLocation', 'downloadStarted',
        'downloadProgressed', 'downloadVerifying', 'downloadCompleted', 'downloadFailed', 'downloadRetrying',
        'ccxInstallSucceeded', 'ccxInstallFailed', 'installationCompleted', 'setInstallerMessage',
        'platformKnown',
      ].sort(),
    );
    for (const name of names) {
      expect(last[name as keyof AppStateValue]).toBe(first[name as keyof AppStateValue]);
    }
  });
});
