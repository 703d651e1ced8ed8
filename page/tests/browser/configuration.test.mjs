import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, servedBuild } from './support/browser.mjs';
import { fail, hold, ok } from './support/core.mjs';
import { coreQuiet, invoked, waitForHeld, walkTo } from './support/wizard.mjs';

const suite = servedBuild();
const WARNING = '⚠ Adobe Creative Cloud not detected — install manually after';

const summary = (page) => page.locator('#option-plugins-summary').textContent();
const formatRows = (page) =>
  page.locator('.format-row').evaluateAll((rows) => rows.map((r) => [r.textContent, r.querySelector('input').checked]));

describe('configuration page', () => {
  it('summarises the chosen formats and toggles them all from the group box', async () => {
    const { page, context } = await openPage(suite.browser, suite.server.url);
    try {
      await walkTo(page, 'configuration');
      const toggle = page.getByRole('button', { name: 'Audio Plugins' });
      const group = page.getByRole('checkbox', { name: 'Audio Plugins' });
      assert.equal(await toggle.getAttribute('aria-expanded'), 'false');
      assert.equal(await page.locator('.format-row').count(), 0);
      assert.equal(await summary(page), '4 formats selected');

      await toggle.click();
      assert.equal(await toggle.getAttribute('aria-expanded'), 'true');
      assert.deepEqual(await formatRows(page), [['VST3', true], ['VST', true], ['AU', true], ['AAX', true]]);
      assert.equal(await page.locator('.chevron').evaluate((c) => getComputedStyle(c).transform !== 'none'), true);

      await page.getByRole('checkbox', { name: 'VST', exact: true }).uncheck();
      await page.getByRole('checkbox', { name: 'AAX', exact: true }).uncheck();
      assert.equal(await summary(page), '2 formats selected');
      await page.getByRole('checkbox', { name: 'AU', exact: true }).uncheck();
      assert.equal(await summary(page), '1 format selected');
      assert.equal(await group.isChecked(), true);

      await group.click();
      assert.equal(await summary(page), 'No formats selected');
      assert.deepEqual((await formatRows(page)).map(([, on]) => on), [false, false, false, false]);
      assert.equal(await group.isChecked(), false);
      // The box no longer looks chosen once its colours have faded.
      await page.waitForFunction(
        () => getComputedStyle(document.querySelector('.option--group')).borderTopColor === 'rgba(255, 255, 255, 0.24)',
      );
      assert.equal(await toggle.getAttribute('aria-expanded'), 'true', 'the group box does not collapse the list');

      await group.click();
      assert.equal(await summary(page), '4 formats selected');

      // Choices persist across a visit; the list comes back collapsed.
      await page.getByRole('checkbox', { name: 'AAX', exact: true }).uncheck();
      await page.getByRole('button', { name: 'Go back' }).click();
      await walkTo(page, 'configuration');
      assert.equal(await summary(page), '3 formats selected');
      assert.equal(await page.locator('.format-row').count(), 0);
      assert.equal(await page.getByRole('checkbox', { name: 'Standalone Application' }).isDisabled(), true);
    } finally {
      await context.close();
    }
  });

  it('drops AU on Windows and counts the three visible formats', async () => {
    const { page, context } = await openPage(suite.browser, suite.server.url, {
      commands: { get_platform_info: ok({ os: 'windows', arch: 'x86_64', is_macos: false }), run_installer: hold() },
    });
    try {
      await walkTo(page, 'configuration');
      await page.waitForFunction(() => window.__fakeCore.invoked('check_upia_available').length === 1);
      await page.getByRole('button', { name: 'Audio Plugins' }).click();
      assert.deepEqual(await formatRows(page), [['VST3', true], ['VST', true], ['AAX', true]]);
      assert.equal(await summary(page), '3 formats selected');
      await walkTo(page, 'installing');
      await waitForHeld(page, 'run_installer');
      const [args] = await invoked(page, 'run_installer');
      assert.deepEqual(args.choices, { standalone: true, vst2: true, vst3: true, au: false, aax: true, premiere_ccx: true });
      assert.equal(await page.locator('#content-location').count(), 0, 'moved on past the location page');
    } finally {
      await context.close();
    }
  });

  const agentCases = [
    ['the agent is found', { check_upia_available: ok(true) }, false, 1],
    ['the agent is missing', { check_upia_available: ok(false) }, true, 1],
    ['the check is refused', { check_upia_available: fail('command check_upia_available not found') }, true, 1],
    ['the platform call is refused', { get_platform_info: fail('boom') }, false, 0],
  ];
  for (const [name, commands, warned, checks] of agentCases) {
    it(`${warned ? 'warns' : 'does not warn'} when ${name}`, async () => {
      const { page, context } = await openPage(suite.browser, suite.server.url, { commands });
      try {
        await walkTo(page, 'configuration');
        await page.waitForFunction(() => window.__fakeCore.calls.some((c) => c.cmd === 'get_platform_info' && c.answeredAt));
        await coreQuiet(page);
        assert.equal(await page.getByText(WARNING).count(), warned ? 1 : 0);
        assert.equal((await invoked(page, 'check_upia_available')).length, checks);
        if (warned) {
          const box = page.getByRole('checkbox', { name: 'Premiere Pro Extension' });
          await page.getByText(WARNING).click(); // the whole box toggles, warning included
          assert.equal(await box.isChecked(), false);
          await page.getByText('Velamund Panel in Adobe Premiere Pro').click();
          assert.equal(await box.isChecked(), true, 'the warning does not prevent choosing');
        }
      } finally {
        await context.close();
      }
    });
  }

  it('requests the extension download once, with the installer already requested at load', async () => {
    const { page, context } = await openPage(suite.browser, suite.server.url);
    try {
      await walkTo(page, 'location');
      const starts = () => invoked(page, 'start_installer_download');
      assert.deepEqual(await starts(), [
        { includeInstaller: true, includeCcx: false },
        { includeInstaller: false, includeCcx: true },
      ]);
      // Back and Continue again, and unticking the extension later, request nothing more.
      await page.getByRole('button', { name: 'Go back' }).click();
      await page.getByRole('button', { name: 'Continue' }).click();
      await page.getByRole('button', { name: 'Go back' }).click();
      await page.getByRole('checkbox', { name: 'Premiere Pro Extension' }).uncheck();
      await page.getByRole('button', { name: 'Continue' }).click();
      await page.locator('[data-page="location"]').waitFor();
      assert.equal((await starts()).length, 2);
    } finally {
      await context.close();
    }
  });

  it('requests nothing on Continue without the extension', async () => {
    const { page, context } = await openPage(suite.browser, suite.server.url);
    try {
      await walkTo(page, 'location', { extension: false });
      assert.deepEqual(await invoked(page, 'start_installer_download'), [{ includeInstaller: true, includeCcx: false }]);
    } finally {
      await context.close();
    }
  });
});
