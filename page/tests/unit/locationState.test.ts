import { describe, expect, it } from 'vitest';
import { MAC_DEFAULT_LOCATION as DEFAULT } from '../../src/pages/location/location';
import {
  diskPanelShown, initialLocationState, locationReducer, shownDisk, type LocationAction, type LocationState,
} from '../../src/pages/location/locationState';

const RECORDED = '/Volumes/Library/Quorel';
const disk = (gib: number) => ({ total_bytes: 500 * 1024 ** 3, available_bytes: gib * 1024 ** 3 });
const shown = (path: string, patch: Partial<LocationState> = {}): LocationState => ({
  ...initialLocationState(null), shown: path, activity: null, ...patch,
});
const loaded = (recorded: string | null): LocationAction => ({ type: 'locationLoaded', recorded, defaultPath: DEFAULT });

describe('location page state', () => {
  it('starts loading, from the folder chosen on an earlier visit', () => {
    expect(initialLocationState(null)).toEqual({
      shown: '', recorded: null, activity: 'loading', figures: null, figuresWanted: null, validation: null,
    });
    expect(initialLocationState('/Volumes/B').shown).toBe('/Volumes/B');
  });

  it.each<[string, LocationState, LocationAction, Partial<LocationState>]>([
    ['loaded with nothing recorded', initialLocationState(null), loaded(null),
      { shown: DEFAULT, activity: null, figuresWanted: { path: DEFAULT } }],
    ['loaded with a recorded folder', initialLocationState(null), loaded(RECORDED),
      { shown: RECORDED, recorded: RECORDED, activity: null, figuresWanted: { path: RECORDED } }],
    ['loaded again after a folder was chosen', initialLocationState('/Volumes/B'), loaded(null),
      { activity: null, figuresWanted: { path: '/Volumes/B' } }],
    ['loaded with a recorded folder after a folder was chosen', initialLocationState('/Volumes/B'), loaded(RECORDED),
      { shown: RECORDED, recorded: RECORDED, activity: null, figuresWanted: { path: RECORDED } }],
    ['reset to the default', shown(RECORDED, { validation: 'Cannot write' }), { type: 'folderChosen', path: DEFAULT },
      { shown: DEFAULT, validation: null, figuresWanted: { path: DEFAULT } }],
    ['picker opened', shown(DEFAULT), { type: 'pickerOpened' }, { activity: 'browsing' }],
    ['picker closed on a folder', shown(DEFAULT, { activity: 'browsing', validation: 'Cannot write' }),
      { type: 'pickerClosed', path: '/Volumes/C' },
      { shown: '/Volumes/C', activity: null, validation: null, figuresWanted: { path: '/Volumes/C' } }],
    ['picker cancelled', shown(DEFAULT, { activity: 'browsing', validation: 'Cannot write' }),
      { type: 'pickerClosed', path: null }, { activity: null }],
    ['figures for the folder on show', shown(DEFAULT, { figuresWanted: { path: DEFAULT } }),
      { type: 'diskSpaceAnswered', path: DEFAULT, disk: disk(120) },
      { figures: { path: DEFAULT, disk: disk(120) }, figuresWanted: null }],
    ['figures for a folder no longer shown', shown('/Volumes/B', { figuresWanted: { path: '/Volumes/B' } }),
      { type: 'diskSpaceAnswered', path: DEFAULT, disk: disk(999) }, {}],
    ['no figures', shown(DEFAULT, { figures: { path: DEFAULT, disk: disk(1) }, figuresWanted: { path: DEFAULT } }),
      { type: 'diskSpaceAnswered', path: DEFAULT, disk: null }, { figuresWanted: null }],
    ['check started', shown('/Volumes/B', { validation: 'Cannot write' }), { type: 'checkStarted' },
      { activity: 'checking', validation: null }],
    ['check failed', shown('/Volumes/B', { activity: 'checking' }),
      { type: 'checkAnswered', path: '/Volumes/B', failure: 'Cannot write' }, { activity: null, validation: 'Cannot write' }],
    ['check passed', shown('/Volumes/B', { activity: 'checking' }),
      { type: 'checkAnswered', path: '/Volumes/B', failure: null }, { activity: null }],
    ['check failed for a folder no longer shown', shown('/Volumes/B', { activity: 'checking' }),
      { type: 'checkAnswered', path: '/Volumes/A', failure: 'Cannot write' }, { activity: null }],
  ])('%s', (_name, before, action, after) => {
    expect(locationReducer(before, action)).toEqual({ ...before, ...after });
  });

  it('asks again for the figures of a folder chosen again', () => {
    const first = locationReducer(shown(DEFAULT), { type: 'folderChosen', path: '/Volumes/B' });
    const again = locationReducer(first, { type: 'folderChosen', path: '/Volumes/B' });
    expect(again.figuresWanted).toEqual(first.figuresWanted);
    expect(again.figuresWanted).not.toBe(first.figuresWanted);
  });

  // Figures show only for the folder on show, and the panel waits while they are on their way.
  it.each<[string, LocationState, boolean, ReturnType<typeof disk> | null]>([
    ['loading', initialLocationState(null), false, null],
    ['awaiting the figures', shown(DEFAULT, { figuresWanted: { path: DEFAULT } }), false, null],
    ['awaiting another folder', shown(DEFAULT, { figuresWanted: { path: '/Volumes/B' } }), true, null],
    ['with its figures', shown(DEFAULT, { figures: { path: DEFAULT, disk: disk(30) } }), true, disk(30)],
    ['with figures of another folder', shown('/Volumes/C', { figures: { path: DEFAULT, disk: disk(30) } }), true, null],
  ])('disk panel %s', (_name, state, panel, figures) => {
    expect(diskPanelShown(state)).toBe(panel);
    expect(shownDisk(state)).toEqual(figures);
  });
});
