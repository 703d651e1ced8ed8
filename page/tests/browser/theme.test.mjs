import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { openPage, servedBuild, transitionsDone } from './support/browser.mjs';

const RESULTS = fileURLToPath(new URL('../../test-results/', import.meta.url));
const BRAND = 'rgb(55, 108, 245)';

const suite = servedBuild();

const styleOf = (locator, ...props) =>
  locator.evaluate((el, names) => names.map((n) => getComputedStyle(el)[n]), props);

/** Adds a bare control with the shared classes, built through the DOM so the policy allows it. */
async function addControl(page, html) {
  await page.evaluate((markup) => {
    const holder = document.createElement('div');
    holder.className = 'theme-probe';
    holder.innerHTML = markup;
    document.querySelector('.page-column').appendChild(holder);
  }, html);
}

describe('theme', () => {
  it('defines the colour tokens and the font stack', async () => {
    const { page, context } = await openPage(suite.browser, suite.server.url);
    try {
      const tokens = await page.evaluate(() => {
        const css = getComputedStyle(document.documentElement);
        const names = ['background', 'brand', 'neutral-secondary', 'neutral-tertiary-hover', 'border-swatch',
          'border-warning', 'text-neutral', 'text-neutral-secondary', 'text-secondary'];
        const out = Object.fromEntries(names.map((n) => [n, css.getPropertyValue(`--quorel-${n}`).trim()]));
        out['error-background'] = css.getPropertyValue('--error-background').trim();
        out.font = css.fontFamily;
        out.smoothing = css.webkitFontSmoothing;
        return out;
      });
      assert.deepEqual(tokens, {
        background: '#231f20',
        brand: '#376cf5',
        'neutral-secondary': '#313131',
        'neutral-tertiary-hover': '#252525',
        'border-swatch': '#ffffff3d',
        'border-warning': '#bf3202',
        'text-neutral': '#e5e5e5',
        'text-neutral-secondary': '#cfcfcf',
        'text-secondary': '#ffffffb3',
        'error-background': '#83303f',
        font: 'Inter, "Open Sans", Arial, sans-serif',
        smoothing: 'antialiased',
      });
    } finally {
      await context.close();
    }
  });

  it('welcome page: primary button turns light under the pointer; screenshot', async () => {
    const { page, context } = await openPage(suite.browser, suite.server.url);
    try {
      await mkdir(RESULTS, { recursive: true });
      await page.screenshot({ path: `${RESULTS}welcome.png` });

      const start = page.getByRole('button', { name: 'Get Started' });
      assert.deepEqual(await styleOf(start, 'backgroundColor', 'color', 'fontWeight', 'cursor', 'borderTopLeftRadius'),
        [BRAND, 'rgb(255, 255, 255)', '600', 'pointer', '9999px']);
      await start.hover();
      await page.waitForFunction(() => {
        const s = getComputedStyle(document.querySelector('.welcome__start'));
        return s.backgroundColor === 'rgb(252, 252, 252)' && s.color === 'rgb(37, 37, 37)';
      }, null, { timeout: 2000 });
    } finally {
      await context.close();
    }
  });

  it('disabled primary button keeps its look under the pointer and refuses the cursor', async () => {
    const { page, context } = await openPage(suite.browser, suite.server.url);
    try {
      await page.getByRole('button', { name: 'Get Started' }).click();
      await addControl(page, '<button class="btn-primary" disabled>Disabled</button>');
      const button = page.getByRole('button', { name: 'Disabled' });
      await button.hover({ force: true });
      await transitionsDone(page);
      assert.deepEqual(await styleOf(button, 'backgroundColor', 'color', 'opacity', 'cursor'),
        [BRAND, 'rgb(255, 255, 255)', '0.5', 'not-allowed']);
    } finally {
      await context.close();
    }
  });

  it('secondary button darkens under the pointer', async () => {
    const { page, context } = await openPage(suite.browser, suite.server.url);
    try {
      await page.getByRole('button', { name: 'Get Started' }).click();
      await addControl(page, '<button class="btn-secondary">Other</button>');
      const button = page.getByRole('button', { name: 'Other' });
      assert.deepEqual(await styleOf(button, 'backgroundColor', 'borderTopColor', 'fontWeight'),
        ['rgb(49, 49, 49)', 'rgb(155, 155, 157)', '500']);
      await button.hover();
      await transitionsDone(page);
      assert.deepEqual(await styleOf(button, 'backgroundColor'), ['rgb(37, 37, 37)']);
    } finally {
      await context.close();
    }
  });

  it('input field border turns brand on focus with no outline', async () => {
    const { page, context } = await openPage(suite.browser, suite.server.url);
    try {
      await page.getByRole('button', { name: 'Get Started' }).click();
      await addControl(page, '<input class="input-field" placeholder="Folder" aria-label="Folder">');
      const input = page.getByRole('textbox', { name: 'Folder' });
      assert.deepEqual(await styleOf(input, 'borderTopColor', 'backgroundColor', 'borderTopLeftRadius'),
        ['rgb(155, 155, 157)', 'rgb(49, 49, 49)', '8px']);
      await input.focus();
      await transitionsDone(page);
      assert.deepEqual(await styleOf(input, 'borderTopColor', 'outlineStyle'), [BRAND, 'none']);
      const placeholder = await input.evaluate((el) => getComputedStyle(el, '::placeholder').color);
      assert.equal(placeholder, 'rgba(255, 255, 255, 0.4)');
    } finally {
      await context.close();
    }
  });
});
