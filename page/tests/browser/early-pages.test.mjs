import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, servedBuild } from './support/browser.mjs';
import { fail, hold, ok } from './support/core.mjs';
import { answer, coreQuiet, invoked, waitForHeld, walkTo } from './support/wizard.mjs';

const suite = servedBuild();
const AGREE = 'I have read and agree to the Quorel Studio License Agreement';

describe('welcome page', () => {
  const versionCases = [
    ['both versions', ok({ qs_version: '2.1.0', installer_version: '1.0.3' }), 'Quorel Studio 2.1.0 · Installer 1.0.3'],
    ['only the installer version', ok({ qs_version: '', installer_version: '1.0.3' }), 'Installer 1.0.3'],
    ['only the product version', ok({ qs_version: '2.1.0', installer_version: '' }), 'Quorel Studio 2.1.0'],
    ['neither', ok({ qs_version: '', installer_version: '' }), null],
    ['a refused call', fail('HTTP error: offline'), null],
  ];
  for (const [name, reply, line] of versionCases) {
    it(`version line with ${name}`, async () => {
      const { page, context } = await openPage(suite.browser, suite.server.url, {
        commands: { get_version_info: reply },
      });
      try {
        await page.waitForFunction(() => window.__fakeCore.calls.some((c) => c.cmd === 'get_version_info' && c.answeredAt));
        await coreQuiet(page);
        const shown = await page.evaluate(() => document.querySelector('.welcome__version')?.textContent ?? null);
        assert.equal(shown, line);
      } finally {
        await context.close();
      }
    });
  }

  it('lays out text, format strip and version line in the corners', async () => {
    const { page, context } = await openPage(suite.browser, suite.server.url);
    try {
      await page.locator('.welcome__version').waitFor();
      const view = await page.evaluate(() => {
        const box = (sel) => document.querySelector(sel).getBoundingClientRect();
        return {
          text: document.querySelector('.welcome__text').textContent,
          formats: [...document.querySelectorAll('.welcome__formats li')].map((li) => li.textContent),
          version: { left: box('.welcome__version').left, bottom: innerHeight - box('.welcome__version').bottom },
          strip: { right: innerWidth - box('.welcome__formats').right, bottom: innerHeight - box('.welcome__formats').bottom },
          colour: getComputedStyle(document.querySelector('.welcome__formats')).color,
        };
      });
      assert.equal(view.text, 'Create cinematic sound effects, design unique textures, and build immersive audio — all in one powerful tool.');
      assert.deepEqual(view.formats, ['Standalone', 'VST3', 'Audio Unit', 'AAX', 'Premiere']);
      assert.deepEqual(view.version, { left: 24, bottom: 16 });
      assert.deepEqual(view.strip, { right: 24, bottom: 16 });
      assert.equal(view.colour, 'rgba(255, 255, 255, 0.5)');
      assert.equal((await invoked(page, 'get_version_info')).length, 1);
    } finally {
      await context.close();
    }
  });
});

describe('licence page', () => {
  it('gates Continue on the agreement, which a click on its text toggles, and forgets it on return', async () => {
    const { page, context } = await openPage(suite.browser, suite.server.url);
    try {
      await walkTo(page, 'license');
      const box = page.getByRole('region', { name: 'License text' });
      await page.waitForFunction(() => document.querySelector('.license-box').textContent.startsWith('QUOREL STUDIO'));
      const continueButton = page.getByRole('button', { name: 'Continue' });
      const agree = page.getByRole('checkbox', { name: AGREE });
      assert.equal(await continueButton.isDisabled(), true);

      await page.getByText(AGREE).click();
      assert.equal(await agree.isChecked(), true);
      assert.equal(await continueButton.isEnabled(), true);
      await page.getByText(AGREE).click();
      assert.equal(await continueButton.isDisabled(), true, 'a second click unticks');
      await agree.check();

      // The box scrolls within 16rem; the text keeps its line breaks.
      const scroll = await box.evaluate((el) => ({ height: el.clientHeight, scrolls: el.scrollHeight > el.clientHeight }));
      assert.ok(scroll.height <= 256 && scroll.scrolls);

      await continueButton.click();
      await page.locator('[data-page="questionnaire"]').waitFor();
      await page.getByRole('button', { name: 'Go back' }).click();
      assert.equal(await page.getByRole('checkbox', { name: AGREE }).isChecked(), false);
      assert.equal(await page.getByRole('button', { name: 'Continue' }).isDisabled(), true);
    } finally {
      await context.close();
    }
  });

  const fetchCases = [
    ['a refused request', (route) => route.abort(), 'Failed to load license text.'],
    ['a missing file', (route) => route.fulfill({ status: 404, body: 'Not found' }), 'Failed to load license text.'],
  ];
  for (const [name, handle, text] of fetchCases) {
    it(`shows "${text}" for ${name}, and the user can still continue`, async () => {
      const { page, context } = await openPage(suite.browser, suite.server.url, {
        beforeLoad: (p) => p.route('**/license.txt', handle),
      });
      try {
        await walkTo(page, 'license');
        await page.getByText(text).waitFor();
        await page.getByRole('checkbox', { name: AGREE }).check();
        await page.getByRole('button', { name: 'Continue' }).click();
        await page.locator('[data-page="questionnaire"]').waitFor();
      } finally {
        await context.close();
      }
    });
  }
});

describe('questionnaire page', () => {
  it('selects one role at a time, stores it on Continue, and starts without a selection on return', async () => {
    const { page, context } = await openPage(suite.browser, suite.server.url, { commands: { run_installer: hold() } });
    try {
      await walkTo(page, 'questionnaire');
      const pressed = () =>
        page.evaluate(() => [...document.querySelectorAll('[aria-pressed="true"]')].map((b) => b.textContent));
      const continueButton = page.getByRole('button', { name: 'Continue' });
      const roles = await page.locator('.persona').evaluateAll((buttons) =>
        buttons.map((b) => [b.querySelector('button').textContent, b.querySelector('.persona__text').textContent]),
      );
      assert.deepEqual(roles.map(([label]) => label), [
        'Pro Sound Designer / Sound Editor', 'Film / Video Editor', 'Filmmaker', 'Content Creator', 'Composer',
        'Music Producer', 'Hobbyist / Enthusiast',
      ]);
      assert.equal(await page.getByText('Select an option to continue.').isVisible(), true);
      assert.equal(await continueButton.isDisabled(), true);
      assert.equal(await continueButton.evaluate((b) => getComputedStyle(b).opacity), '0.4');

      await page.getByRole('button', { name: 'Filmmaker' }).click();
      await page.getByRole('button', { name: 'Composer' }).click();
      await page.getByRole('button', { name: 'Composer' }).click(); // pressing it again keeps it
      assert.deepEqual(await pressed(), ['Composer']);
      assert.equal(await page.getByText('Select an option to continue.').count(), 0);
      // A click on the description selects too.
      await page.getByText('Writing music and scores').click({ force: true });
      await page.waitForFunction(() => {
        const card = document.querySelector('.persona.card--chosen');
        const s = getComputedStyle(card);
        return card.textContent === 'ComposerWriting music and scores' &&
          s.borderTopColor === 'rgb(55, 108, 245)' && s.backgroundColor === 'rgba(55, 108, 245, 0.1)';
      });

      await continueButton.click();
      await page.getByRole('button', { name: 'Go back' }).click();
      assert.deepEqual(await pressed(), [], 'no role preselected on return');
      assert.equal(await page.getByRole('button', { name: 'Continue' }).isDisabled(), true);

      await walkTo(page, 'installing', { role: 'Music Producer' });
      await waitForHeld(page, 'run_installer');
      const [args] = await invoked(page, 'run_installer');
      assert.equal(args.persona, 'music_producer', 'the new pick replaced the stored one');
      await answer(page, 'run_installer', ok(null));
    } finally {
      await context.close();
    }
  });
});
