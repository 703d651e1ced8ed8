import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'preact/test-utils';
import { AppStateProvider, INITIAL_STATE, PAGE_KEYS, type PageKey } from '../../src/state';
import { Shell } from '../../src/shell/Shell';
import { focusPageHeading } from '../../src/shell/PageArea';
import { click, mount } from './render';

const mounted: (() => void)[] = [];
// The licence page reads its text from the page's origin; there is none here.
beforeEach(() => vi.stubGlobal('fetch', async () => new Response('Licence text')));
// Without a core every command is refused, and the download supervisor logs
// that refusal: expected here, so it is checked instead of printed.
let logged: unknown[][] = [];
beforeEach(() => {
  logged = [];
  vi.spyOn(console, 'error').mockImplementation((...args: unknown[]) => void logged.push(args));
});
afterEach(() => {
  mounted.splice(0).forEach((unmount) => unmount());
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  for (const args of logged) expect(String(args[1])).toMatch(/core is not reachable/);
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

describe('focus after a page change', () => {
  it('leaves focus alone on the first page and is on the new heading before the next frame', async () => {
    const root = showShell('welcome');
    expect(document.activeElement).toBe(document.body);
    // A plain click, not act(): the page renders and runs its effects on its own schedule, as in a
    // browser. A key pressed once the new page is painted must start from its heading.
    [...root.querySelectorAll('button')].find((b) => b.textContent === 'Get Started')?.click();
    await new Promise((resolve) => requestAnimationFrame(resolve));
    expect(document.activeElement?.tagName).toBe('H1');
    expect(document.activeElement?.textContent).toBe('License Agreement');
  });

  // what holds focus before the move, and what holds it after
  const cases: [string, 'body' | 'heading' | 'control', 'heading' | 'control'][] = [
    ['nothing', 'body', 'heading'],
    ['the heading', 'heading', 'heading'],
    ['a control the page focused itself', 'control', 'control'],
  ];
  it.each(cases)('with focus on %s when the page has rendered', (_, before, after) => {
    const area = document.createElement('main');
    area.innerHTML = '<section><h1>Title</h1><button>Control</button></section>';
    document.body.appendChild(area);
    const heading = area.querySelector('h1') as HTMLElement;
    const control = area.querySelector('button') as HTMLElement;
    try {
      if (before === 'heading') {
        heading.tabIndex = -1;
        heading.focus();
      }
      if (before === 'control') control.focus();
      focusPageHeading(area);
      expect(document.activeElement).toBe(after === 'heading' ? heading : control);
    } finally {
      area.remove();
    }
  });
});
