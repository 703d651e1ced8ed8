import { describe, expect, it } from 'vitest';
import { INITIAL_STATE, continueDownloadArgs, installerRestartArgs, type InstallChoices } from '../../src/state';
import { versionLine } from '../../src/pages/welcome/versionLine';
import { formatSummary, formatsFor, groupToggle } from '../../src/pages/configuration/formats';
import {
  MAC_DEFAULT_LOCATION, WINDOWS_DEFAULT_LOCATION, asDiskFigures, defaultLocationFor, defaultLocationOf, installTarget, isLowSpace,
} from '../../src/pages/location/location';
import { COMPLETION_TEXT, completionCase } from '../../src/pages/complete/completion';

const ALL = INITIAL_STATE.installChoices;
const choices = (patch: Partial<InstallChoices>): InstallChoices => ({ ...ALL, ...patch });

describe('welcome version line', () => {
  it.each([
    ['2.1.0', '1.0.3', 'Quorel Studio 2.1.0 · Installer 1.0.3'],
    ['', '1.0.3', 'Installer 1.0.3'],
    ['2.1.0', '', 'Quorel Studio 2.1.0'],
    ['', '', ''],
  ])('product %j, installer %j', (product, installer, line) => {
    expect(versionLine(product, installer)).toBe(line);
  });
});

describe('plug-in formats', () => {
  const mac = formatsFor('macos');
  const windows = formatsFor('windows');

  it('lists VST3, VST, AU, AAX, and drops AU on Windows only', () => {
    expect(mac.map((f) => f.label)).toEqual(['VST3', 'VST', 'AU', 'AAX']);
    expect(windows.map((f) => f.key)).toEqual(['vst3', 'vst2', 'aax']);
    expect(formatsFor(null)).toEqual(mac);
  });

  it.each<[string, Partial<InstallChoices>, typeof mac, string]>([
    ['all four', {}, mac, '4 formats selected'],
    ['two', { vst2: false, aax: false }, mac, '2 formats selected'],
    ['one', { vst2: false, aax: false, au: false }, mac, '1 format selected'],
    ['none', { vst2: false, vst3: false, aax: false, au: false }, mac, 'No formats selected'],
    ['Windows counts visible formats only', { au: true }, windows, '3 formats selected'],
    ['Windows with only AU chosen', { vst2: false, vst3: false, aax: false }, windows, 'No formats selected'],
  ])('summary with %s', (_name, patch, formats, text) => {
    expect(formatSummary(formats, choices(patch))).toBe(text);
  });

  it('group toggle clears all visible formats when any is chosen, else chooses them all', () => {
    expect(groupToggle(mac, choices({ vst2: false }))).toEqual({ vst3: false, vst2: false, au: false, aax: false });
    const none = choices({ vst3: false, vst2: false, au: false, aax: false });
    expect(groupToggle(mac, none)).toEqual({ vst3: true, vst2: true, au: true, aax: true });
    expect(groupToggle(windows, none)).toEqual({ vst3: true, vst2: true, aax: true });
  });
});

describe('download requests', () => {
  const requested = (installer: boolean, ccx: boolean) => ({ installer, ccx });

  it.each<[string, boolean, boolean, boolean, object | null]>([
    ['extension wanted, installer requested at load', true, false, true, { includeInstaller: false, includeCcx: true }],
    ['both already requested', true, true, true, null],
    ['extension not wanted', true, false, false, null],
    ['nothing requested, extension wanted', false, false, true, { includeInstaller: true, includeCcx: true }],
    ['nothing requested, no extension', false, false, false, { includeInstaller: true, includeCcx: false }],
    // Starting the installer alone would reset the extension download asked for earlier.
    ['installer missing, extension requested earlier', false, true, true, { includeInstaller: true, includeCcx: true }],
  ])('Continue with %s', (_name, installer, ccx, wanted, args) => {
    expect(continueDownloadArgs(requested(installer, ccx), choices({ premiere_ccx: wanted }))).toEqual(args);
  });

  it.each<[boolean, boolean, boolean]>([
    [true, true, true],
    [true, false, false],
    [false, true, false],
  ])('a restart with the extension requested %s and wanted %s includes it: %s', (ccx, wanted, include) => {
    expect(installerRestartArgs(requested(true, ccx), choices({ premiere_ccx: wanted }))).toEqual({
      includeInstaller: true,
      includeCcx: include,
    });
  });
});

describe('content location', () => {
  it('defaults per platform', () => {
    expect(defaultLocationFor('windows')).toBe(WINDOWS_DEFAULT_LOCATION);
    expect(defaultLocationFor('macos')).toBe(MAC_DEFAULT_LOCATION);
    expect(defaultLocationFor(undefined)).toBe(MAC_DEFAULT_LOCATION);
    // Until the core says, or when it cannot, the macOS folder.
    expect(defaultLocationOf({ status: 'known', info: { os: 'windows' } })).toBe(WINDOWS_DEFAULT_LOCATION);
    expect(defaultLocationOf({ status: 'known', info: null })).toBe(MAC_DEFAULT_LOCATION);
    expect(defaultLocationOf({ status: 'pending' })).toBe(MAC_DEFAULT_LOCATION);
    expect(defaultLocationOf({ status: 'failed' })).toBe(MAC_DEFAULT_LOCATION);
  });

  it.each<[string, string, string | null, { location: string | null; check: boolean }]>([
    ['the default', MAC_DEFAULT_LOCATION, null, { location: null, check: false }],
    ['the default with blanks', `  ${MAC_DEFAULT_LOCATION} `, null, { location: null, check: false }],
    ['nothing', '  ', null, { location: null, check: false }],
    ['a picked folder, trimmed', ' /Volumes/S ', null, { location: '/Volumes/S', check: true }],
    ['a recorded folder', '/Volumes/Old', '/Volumes/Old', { location: '/Volumes/Old', check: true }],
    // Recording nothing would leave the old folder in place.
    ['the default over a recorded folder', MAC_DEFAULT_LOCATION, '/Volumes/Old', { location: MAC_DEFAULT_LOCATION, check: false }],
    ['the default, recorded as the default', MAC_DEFAULT_LOCATION, MAC_DEFAULT_LOCATION, { location: null, check: false }],
  ])('Install with %s', (_name, shown, recorded, target) => {
    expect(installTarget(shown, MAC_DEFAULT_LOCATION, recorded)).toEqual(target);
  });

  it('warns below 2 GiB only', () => {
    expect(isLowSpace(1.5 * 1024 ** 3)).toBe(true);
    expect(isLowSpace(2 * 1024 ** 3)).toBe(false);
  });

  it('accepts only complete disk figures', () => {
    expect(asDiskFigures({ total_bytes: 1, available_bytes: 2 })).toEqual({ total_bytes: 1, available_bytes: 2 });
    expect(asDiskFigures(null)).toBeNull();
    expect(asDiskFigures({ total_bytes: 1 })).toBeNull();
    expect(asDiskFigures('1 GB')).toBeNull();
  });
});

describe('completion cases', () => {
  it.each<[boolean, string | null, string]>([
    [true, null, "You're all set!"],
    [true, 'UPIA missing', 'Almost there'],
    [false, 'UPIA missing', "You're all set!"],
    [false, null, "You're all set!"],
  ])('extension chosen %s, extension error %j: %s', (chosen, error, title) => {
    const which = completionCase(choices({ premiere_ccx: chosen }), error);
    expect(COMPLETION_TEXT[which].title).toBe(title);
    expect(which === 'no-extension').toBe(!chosen);
  });
});
