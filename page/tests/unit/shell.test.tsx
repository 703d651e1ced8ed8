import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'preact/test-utils';
import { AppStateProvider, INITIAL_STATE, PAGE_KEYS, type PageKey } from '../../src/state';
import { Shell } from '../../src/shell/Shell';
import { click, mount } from './render';

const mounted: (() => void)[] = [];
// The licence page reads its text from the page's origin; there is none here.
beforeEach(() => vi.stubGlobal('fetch', async () => new Response('Licence text')));
afterEach(() => {
  mounted.splice(0).forEach((unmount) => unmount());
  vi.unstubAllGlobals();
});

/** Lets pending promises (commands refused without a core) settle and the page re-render. */
const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));

function showShell(page: PageKey): HTMLElement {
  const view = mount(
    <AppStateProvider initialState={{ ...INITIAL_STATE, currentPage: page }}>
      <Shell />
    </AppStateProvider>,
  );
  mounted.push(view.unmount);
  return view.container;
}

function stepStatuses(root: HTMLElement): string[] {
  return [...root.querySelectorAll('.step')].map((li) => li.className.replace('step step--', ''));
}

// page, back button shown, step statuses (empty: no indicator)
const table: [PageKey, boolean, string[]][] = [
  ['welcome', false, []],
  ['license', true, ['current', 'ahead', 'ahead', 'ahead', 'ahead']],
  ['questionnaire', true, ['done', 'current', 'ahead', 'ahead', 'ahead']],
  ['configuration', true, ['done', 'done', 'current', 'ahead', 'ahead']],
  ['location', true, ['done', 'done', 'done', 'current', 'ahead']],
  ['installing', false, ['done', 'done', 'done', 'done', 'current']],
  ['complete', false, []],
];

describe('Shell', () => {
  it('covers every page key', () => {
    expect(table.map(([page]) => page)).toEqual(PAGE_KEYS);
  });

  it.each(table)('on %s: back button %s, steps %j', (page, hasBack, statuses) => {
    const root = showShell(page);
    expect(root.querySelector('button[aria-label="Go back"]') !== null).toBe(hasBack);
    expect(stepStatuses(root)).toEqual(statuses);
    if (statuses.length > 0) {
      const done = statuses.filter((s) => s === 'done').length;
      expect(root.querySelectorAll('.step__check')).toHaveLength(done);
      expect(root.querySelectorAll('.step__connector')).toHaveLength(4);
      expect(root.querySelectorAll('.step__connector--done')).toHaveLength(done);
      const current = root.querySelector('[aria-current="step"]');
      expect(current?.querySelector('.step__circle')?.textContent).toBe(String(statuses.indexOf('current') + 1));
    }
  });

  it('labels the steps in order', () => {
    const root = showShell('license');
    expect([...root.querySelectorAll('.step__label')].map((e) => e.textContent)).toEqual([
      'License', 'About You', 'Configuration', 'Location', 'Install',
    ]);
  });

  it('walks forward with the page buttons and back with the back button', async () => {
    const root = showShell('welcome');
    const heading = () => root.querySelector('h1')?.textContent;
    const press = (label: string) =>
      click([...root.querySelectorAll('button')].find((b) => b.textContent === label) ?? null);

    press('Get Started');
    expect(heading()).toBe('License Agreement');
    click(root.querySelector('input[type="checkbox"]'));
    press('Continue');
    expect(heading()).toBe('What best describes your role?');
    click(root.querySelector('[aria-pressed]'));
    press('Continue');
    expect(heading()).toBe('Choose your setup');
    press('Continue');
    expect(heading()).toBe('Content location');
    click(root.querySelector('[aria-label="Go back"]'));
    expect(heading()).toBe('Choose your setup');
    press('Continue');
    // The platform call, then the location page's start-up calls, fail without a core, which ends loading.
    await settle();
    await settle();
    press('Install');
    expect(heading()).toBe('Downloading Quorel Studio');
    expect(root.querySelector('[aria-label="Go back"]')).toBeNull();
  });

  it('draws the back chevron with the exact path', () => {
    const root = showShell('license');
    expect(root.querySelector('.back-button path')?.getAttribute('d')).toBe('M15.75 19.5L8.25 12l7.5-7.5');
    expect(root.querySelector('.step__check path')).toBeNull();
    const later = showShell('questionnaire');
    expect(later.querySelector('.step__check path')?.getAttribute('d')).toBe('M5 13l4 4L19 7');
  });

  it('never sets inline style attributes', () => {
    for (const page of PAGE_KEYS) {
      expect(showShell(page).querySelectorAll('[style]')).toHaveLength(0);
    }
  });
});
