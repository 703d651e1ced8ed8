import type { InstallChoices } from '../../state';

export type FormatKey = 'vst3' | 'vst2' | 'au' | 'aax';

export interface PluginFormat {
  key: FormatKey;
  label: string;
  macOnly: boolean;
}

export const PLUGIN_FORMATS: readonly PluginFormat[] = [
  { key: 'vst3', label: 'VST3', macOnly: false },
  { key: 'vst2', label: 'VST', macOnly: false },
  { key: 'au', label: 'AU', macOnly: true },
  { key: 'aax', label: 'AAX', macOnly: false },
];

export function formatsFor(os: string | null): readonly PluginFormat[] {
  return os === 'windows' ? PLUGIN_FORMATS.filter((f) => !f.macOnly) : PLUGIN_FORMATS;
}

export function chosenFormatCount(formats: readonly PluginFormat[], choices: InstallChoices): number {
  return formats.filter((f) => choices[f.key]).length;
}

export function formatSummary(formats: readonly PluginFormat[], choices: InstallChoices): string {
  const n = chosenFormatCount(formats, choices);
  if (n === 0) return 'No formats selected';
  return `${n} format${n === 1 ? '' : 's'} selected`;
}

/** The group checkbox clears every visible format when any is chosen, else chooses them all. */
export function groupToggle(formats: readonly PluginFormat[], choices: InstallChoices): Partial<InstallChoices> {
  const value = chosenFormatCount(formats, choices) === 0;
  return Object.fromEntries(formats.map((f) => [f.key, value]));
}
