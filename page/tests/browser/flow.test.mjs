import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, servedBuild, transitionsDone } from './support/browser.mjs';
import { hold } from './support/core.mjs';

const BRAND = 'rgb(55, 108, 245)';
const NEUTRAL_SECONDARY = 'rgb(49, 49, 49)';
const SWATCH = 'rgba(255, 255, 255, 0.24)';

const suite = servedBuild();

/** What the shell draws, read from the rendered page with computed colours settled. */
async function shellView(page) {
  await transitionsDone(page);
  return page.evaluate(() => {
    const colour = (el, prop) => (el ? getComputedStyle(el)[prop] : null);
    const back = document.querySelector('button[aria-label="Go back"]');
    const steps = [...document.querySelectorAll('.step')].map((li) => {
      const circle = li.querySelector('.step__circle');
      const check = li.querySelector('.step__check');
      const box = check?.getBoundingClientRect();
      return {
        circle: colour(circle, 'backgroundColor'),
        text: circle.textContent,
        label: colour(li.querySelector('.step__label'), 'color'),
        labelWeight: colour(li.querySelector('.step__label'), 'fontWeight'),
        visibleCheck: Boolean(box && box.width > 10 && box.height > 10),
        connector: colour(li.querySelector('.step__connector'), 'backgroundColor'),
        current: li.getAttribute('aria-current') === 'step',
      };
    });
    return { heading: document.querySelector('h1')?.textContent ?? '', back: Boolean(back), steps };
  });
}

function expectSteps(steps, current) {
  assert.equal(steps.length, 5);
  steps.forEach((step, i) => {
    const state = i < current ? 'done' : i === current ? 'current' : 'ahead';
    assert.equal(step.circle, state === 'ahead' ? NEUTRAL_SECONDARY : BRAND, `circle ${i + 1}`);
    assert.equal(step.visibleCheck, state === 'done', `check mark ${i + 1}`);
    assert.equal(step.text, state === 'done' ? '' : String(i + 1), `number ${i + 1}`);
    assert.equal(step.current, state === 'current');
    const label = { done: 'rgba(255, 255, 255, 0.7)', current: 'rgb(255, 255, 255)', ahead: 'rgb(207, 207, 207)' };
    assert.equal(step.label, label[state], `label ${i + 1}`);
    assert.equal(step.labelWeight, state === 'current' ? '500' : '400');
    if (i < 4) assert.equal(step.connector, i < current ? BRAND : SWATCH, `connector ${i + 1}`);
    else assert.equal(step.connector, null);
  });
}

describe('wizard shell in the browser', () => {
  it('shows back button and step indicator by the rules along the whole flow', async () => {
    const { page, context, pageErrors } = await openPage(suite.browser, suite.server.url, {
      commands: { run_installer: hold() },
    });
    try {
      let view = await shellView(page);
      assert.equal(view.back, false, 'no back button on welcome');
      assert.equal(view.steps.length, 0, 'no steps on welcome');

      const forward = [
        ['Get Started', 'License Agreement', 0],
        ['Continue', 'What best describes your role?', 1, () =>
          page.getByRole('checkbox', { name: 'I have read and agree to the Quorel Studio License Agreement' }).check()],
        ['Continue', 'Choose your setup', 2, () => page.getByRole('button', { name: 'Filmmaker' }).click()],
        ['Continue', 'Content location', 3],
      ];
      for (const [button, heading, current, before] of forward) {
        await before?.();
        await page.getByRole('button', { name: button, exact: true }).click();
        view = await shellView(page);
        assert.equal(view.heading, heading);
        assert.equal(view.back, true, `back button on ${heading}`);
        expectSteps(view.steps, current);
      }

      // Back from location lands on configuration, and forward again.
      await page.getByRole('button', { name: 'Go back' }).click();
      view = await shellView(page);
      assert.equal(view.heading, 'Choose your setup');
      expectSteps(view.steps, 2);
      await page.getByRole('button', { name: 'Continue', exact: true }).click();

      await page.getByRole('button', { name: 'Install', exact: true }).click();
      view = await shellView(page);
      assert.equal(view.heading, 'Installing...');
      assert.equal(view.back, false, 'no back button once installing');
      expectSteps(view.steps, 4);
      assert.equal(view.steps.filter((s) => s.visibleCheck).length, 4);

      assert.deepEqual(pageErrors, []);
    } finally {
      await context.close();
    }
  });

  it('places the back button in the top left corner and draws its chevron', async () => {
    const { page, context } = await openPage(suite.browser, suite.server.url);
    try {
      await page.getByRole('button', { name: 'Get Started' }).click();
      const back = page.getByRole('button', { name: 'Go back' });
      const box = await back.boundingBox();
      assert.deepEqual(box, { x: 24, y: 24, width: 32, height: 32 });
      const rest = await back.evaluate((el) => getComputedStyle(el).color);
      assert.equal(rest, 'rgba(255, 255, 255, 0.4)');
      await back.hover();
      await transitionsDone(page);
      const hovered = await back.evaluate((el) => [getComputedStyle(el).color, getComputedStyle(el).backgroundColor]);
      assert.deepEqual(hovered, ['rgba(255, 255, 255, 0.7)', 'rgba(255, 255, 255, 0.1)']);
      await back.click();
      assert.equal(await page.locator('.welcome').count(), 1);
    } finally {
      await context.close();
    }
  });

  it('installs the event receiver before any listener exists', async () => {
    const { page, context } = await openPage(suite.browser, suite.server.url);
    try {
      const kind = await page.evaluate(() => typeof window.__quorel?.receive);
      assert.equal(kind, 'function');
      const ops = await page.evaluate(() => window.__fakeCore.calls.map((c) => c.op));
      const allowed = new Set(['invoke', 'listen', 'unlisten', 'open_url', 'close_window', 'window_info', 'page_shown']);
      assert.ok(ops.every((op) => allowed.has(op)), `unexpected ops: ${ops}`);
    } finally {
      await context.close();
    }
  });
});
