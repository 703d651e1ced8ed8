import type { PageKey } from './types';

export const PAGE_KEYS: readonly PageKey[] = [
  'welcome',
  'license',
  'questionnaire',
  'configuration',
  'location',
  'installing',
  'complete',
];

export interface Step {
  id: PageKey;
  label: string;
}

export const STEPS: readonly Step[] = [
  { id: 'license', label: 'License' },
  { id: 'questionnaire', label: 'About You' },
  { id: 'configuration', label: 'Configuration' },
  { id: 'location', label: 'Location' },
  { id: 'installing', label: 'Install' },
];

export const BACK_TARGETS: Readonly<Partial<Record<PageKey, PageKey>>> = {
  license: 'welcome',
  questionnaire: 'license',
  configuration: 'questionnaire',
  location: 'configuration',
};

export const BADGE_PAGES: readonly PageKey[] = [
  'welcome',
  'license',
  'questionnaire',
  'configuration',
  'location',
];

/** The back button never shows once installation has begun. */
export function backTargetOf(page: PageKey): PageKey | null {
  if (page === 'installing' || page === 'complete') return null;
  return BACK_TARGETS[page] ?? null;
}

export function showsStepIndicator(page: PageKey): boolean {
  return page !== 'welcome' && page !== 'complete';
}

export function stepIndexOf(page: PageKey): number {
  return STEPS.findIndex((step) => step.id === page);
}

export function showsBadge(page: PageKey): boolean {
  return BADGE_PAGES.includes(page);
}
