import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, servedBuild, transitionsDone } from './support/browser.mjs';
import { CANCELLED_EVENTS } from './support/core.mjs';
import { invoked, waitForPage, walkTo } from './support/wizard.mjs';

const suite = servedBuild();
const BRAND = 'rgb(55, 108, 245)';
const WHITE = 'rgb(255, 255, 255)';

/** The focused control: its name as a user would read it, and the colour of its focus ring. */
function focused(page) {
  return page.evaluate(() => {
    const el = document.activeElement;
    const byIds = (ids) => ids.split(' ').map((id) => document.getElementById(id)?.textContent ?? '').join(' ');
    const name =
      (el.getAttribute('aria-labelledby') && byIds(el.getAttribute('aria-labelledby'))) ||
      el.getAttribute('aria-label') ||
      (el.labels?.length ? el.labels[0].textContent : '') ||
      el.textContent;
    // The ring is an outline on the control, the card or field box around it, or a field's border.
    const ringOf = (e) => (e && getComputedStyle(e).outlineStyle !== 'none' ? getComputedStyle(e).outlineColor : null);
    const ring =
      ringOf(el) ??
      ringOf(el.closest('.persona, .group-header, .path-row__field')) ??
      (el.classList.contains('input-field') ? getComputedStyle(el).borderTopColor : null);
    // On the red error panel the ring is white, to stand out from the panel.
    const onPanel = Boolean(el.closest('.error-panel'));
    return { name: name.trim(), tag: el.tagName.toLowerCase(), ring, onPanel };
  });
}

/** Contrast ratio of the focused control's ring against the error panel it sits on. */
function ringContrast(page) {
  return page.evaluate(() => {
    const rgb = (colour) => colour.match(/[\d.]+/g).slice(0, 3).map(Number);
    const luminance = (colour) => {
      const [r, g, b] = rgb(colour).map((v) => {
        const c = v / 255;
        return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const ring = luminance(getComputedStyle(document.activeElement).outlineColor);
    const panel = luminance(getComputedStyle(document.activeElement.closest('.error-panel')).backgroundColor);
    return (Math.max(ring, panel) + 0.05) / (Math.min(ring, panel) + 0.05);
  });
}

/** Tabs forward until the control named `name` has focus; every stop on the way shows its ring. */
async function tabTo(page, name, { backwards = false, limit = 15 } = {}) {
  for (let i = 0; i < limit; i++) {
    await page.keyboard.press(backwards ? 'Shift+Tab' : 'Tab');
    await transitionsDone(page); // the field's border fades to the ring colour
    const f = await focused(page);
    if (f.tag !== 'body') assert.equal(f.ring, f.onPanel ? WHITE : BRAND, `focus ring on "${f.name}"`);
    if (f.name === name) return;
  }
  throw new Error(`"${name}" not reached with the keyboard`);
}

describe('keyboard only', () => {
  it('completes the whole wizard without a pointer, in a sensible order with visible focus', async () => {
    const { page, context } = await openPage(suite.browser, suite.server.url);
    try {
      await tabTo(page, 'Get Started', { limit: 1 });
      await page.keyboard.press('Enter');
      await waitForPage(page, 'license');
      // Focus moved to the new page's heading, so it is announced; the back button sits before it.
      assert.equal((await focused(page)).name, 'License Agreement');
      await tabTo(page, 'Go back', { backwards: true, limit: 1 });
      await tabTo(page, 'License text', { limit: 1 });
      await page.keyboard.press('PageDown'); // the licence box scrolls from the keyboard
      await page.waitForFunction(() => document.querySelector('.license-box').scrollTop > 0);
      await tabTo(page, 'I have read and agree to the Quorel Studio License Agreement', { limit: 1 });
      await page.keyboard.press('Space');
      await tabTo(page, 'Continue', { limit: 1 });
      await page.keyboard.press('Enter');

      await waitForPage(page, 'questionnaire');
      await tabTo(page, 'Composer', { limit: 5 });
      await page.keyboard.press('Space');
      await tabTo(page, 'Continue');
      await page.keyboard.press('Enter');

      await waitForPage(page, 'configuration');
      await tabTo(page, 'Premiere Pro Extension', { limit: 1 });
      await tabTo(page, 'Audio Plugins', { limit: 1 }); // the group checkbox
      assert.equal((await focused(page)).tag, 'input');
      await tabTo(page, 'Audio Plugins', { limit: 1 }); // the expanding header
      await page.keyboard.press('Enter');
      await tabTo(page, 'VST', { limit: 2 });
      await page.keyboard.press('Space');
      await tabTo(page, 'Continue');
      await page.keyboard.press('Enter');

      await waitForPage(page, 'location');
      await tabTo(page, 'Sample library directory', { limit: 1 });
      await tabTo(page, 'Browse', { limit: 1 });
      await page.keyboard.press('Enter');
      await page.getByRole('button', { name: 'Reset to default' }).waitFor();
      await tabTo(page, 'Reset to default', { limit: 1 });
      await page.keyboard.press('Enter');
      await tabTo(page, 'Install');
      await page.keyboard.press('Enter');

      await waitForPage(page, 'complete');
      await tabTo(page, 'Launch Quorel Studio', { limit: 1 });
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => window.__fakeCore.closed);

      const [run] = await invoked(page, 'run_installer');
      assert.deepEqual(run, {
        choices: { standalone: true, vst2: false, vst3: true, au: true, aax: true, premiere_ccx: true },
        contentLocation: null,
        persona: 'composer',
      });
    } finally {
      await context.close();
    }
  });

  it('has focus on the new heading by the first frame after a page change', async () => {
    const { page, context } = await openPage(suite.browser, suite.server.url);
    try {
      // Pressed and read inside the page, so no round trip to the test hides a late move.
      const name = await page.evaluate(async () => {
        [...document.querySelectorAll('button')].find((b) => b.textContent === 'Get Started').click();
        await new Promise((resolve) => requestAnimationFrame(resolve));
        return document.activeElement.textContent;
      });
      assert.equal(name, 'License Agreement');
    } finally {
      await context.close();
    }
  });

  it('reaches the error actions, the details and the support link from the keyboard', async () => {
    const { page, context } = await openPage(suite.browser, suite.server.url, {
      commands: { run_installer: { ok: false, error: 'Install error: Installation cancelled by user', before: CANCELLED_EVENTS } },
    });
    try {
      await page.getByRole('button', { name: 'Get Started' }).click();
      await page.getByRole('checkbox', { name: 'I have read and agree to the Quorel Studio License Agreement' }).check();
      await page.getByRole('button', { name: 'Continue' }).click();
      await page.getByRole('button', { name: 'Composer' }).click();
      await page.getByRole('button', { name: 'Continue' }).click();
      await page.getByRole('button', { name: 'Continue' }).click();
      await page.getByRole('button', { name: 'Install' }).click();
      await page.locator('.error-panel').waitFor();
      await page.locator('h1').focus();
      await tabTo(page, 'Error message', { limit: 1 }); // the message, scrollable, with a name of its own
      assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Install error: Installation cancelled by user');
      assert.ok((await ringContrast(page)) >= 3, 'the ring stands out from the red panel');
      await tabTo(page, 'Click here to try again using the offline installer', { limit: 1 });
      assert.ok((await ringContrast(page)) >= 3);
      await tabTo(page, 'Try again', { limit: 1 });
      await tabTo(page, 'View details', { limit: 1 });
      await page.keyboard.press('Enter');
      await tabTo(page, 'Contact support', { limit: 2, backwards: true });
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => window.__fakeCore.opened.length === 1);
      await tabTo(page, 'Try again', { limit: 5, backwards: true });
      await page.keyboard.press('Enter');
      assert.equal((await focused(page)).tag, 'h1', 'focus moves to the heading when the button goes away');
    } finally {
      await context.close();
    }
  });

  it('keeps focus on a control when the focused download badge goes away', async () => {
    const { page, context } = await openPage(suite.browser, suite.server.url, {
      commands: { start_installer_download: { ok: true, value: null } },
    });
    try {
      await page.waitForFunction(() => window.__fakeCore.listening.has('download-complete'));
      await page.evaluate(() =>
        window.__fakeCore.emit('download-progress', { total_bytes: 100, downloaded_bytes: 40, percent: 40, speed_bps: 0 }),
      );
      await page.getByRole('button', { name: 'Get Started' }).click();
      await waitForPage(page, 'license');
      await tabTo(page, 'Download progress: 40%', { limit: 4 });
      await page.evaluate(() => window.__fakeCore.emit('download-complete', null));
      await page.waitForFunction(() => !document.querySelector('.download-badge'));
      // The control before it: the agreement, as Continue is still disabled.
      const f = await focused(page);
      assert.equal(f.name, 'I have read and agree to the Quorel Studio License Agreement');
      assert.equal(f.ring, BRAND);
    } finally {
      await context.close();
    }
  });

  it('rings the path field as clearly as the button beside it', async () => {
    const { page, context } = await openPage(suite.browser, suite.server.url);
    try {
      await walkTo(page, 'location');
      await page.locator('.disk-panel').waitFor();
      const ring = () =>
        page.evaluate(() => {
          const box = document.activeElement.closest('.path-row__field') ?? document.activeElement;
          const style = getComputedStyle(box);
          return { colour: style.outlineColor, style: style.outlineStyle, width: style.outlineWidth, opacity: style.opacity };
        });
      await tabTo(page, 'Sample library directory', { limit: 1 });
      const field = await ring();
      await tabTo(page, 'Browse', { limit: 1 });
      assert.deepEqual(field, await ring());
    } finally {
      await context.close();
    }
  });
});
