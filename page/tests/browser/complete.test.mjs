import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, servedBuild } from './support/browser.mjs';
import { INSTALLER_SUCCESS_EVENTS, completionEvent, fail, ok } from './support/core.mjs';
import { coreQuiet, invoked, walkTo } from './support/wizard.mjs';

const suite = servedBuild();
const PRODUCT = 'https://www.quorel-studio.example';
const GUIDE = `${PRODUCT}/guide/premiere-plugin-getting-started?utm_source=mini_installer&utm_medium=premiere_getting_started`;
const DOWNLOADS = `${PRODUCT}/profile/downloads/`;

function view(page) {
  return page.evaluate(() => ({
    title: document.querySelector('h1').textContent,
    text: document.querySelector('.complete__text').textContent,
    icon: document.querySelector('.complete__warning') ? 'warning' : 'check',
    circle: getComputedStyle(document.querySelector('.complete__badge')).backgroundColor,
    actions: [...document.querySelectorAll('.complete__actions > *')].map((e) => e.textContent),
    note: document.querySelector('.complete__note').textContent,
    missing: document.querySelector('.complete__missing')?.textContent ?? null,
  }));
}

const WARNING =
  'The folder "/Volumes/Sounds/Quorel/Factory Assets" could not be made: Permission denied (os error 13). Create it yourself: Quorel Studio keeps its factory sound library there.';

const cases = [
  {
    name: 'extension chosen and installed',
    extension: true,
    commands: {},
    title: "You're all set!",
    text: 'Quorel Studio and the Premiere Pro extension have been installed. Launch the app, or open the panel in Premiere from Window > UXP Plugins (restart Premiere if it was open during install).',
    icon: 'check',
    actions: ['Launch Quorel Studio', 'or', 'Get Started with the Premiere Plugin'],
    second: { opens: GUIDE, closes: true },
  },
  {
    name: 'extension failed',
    extension: true,
    commands: { install_ccx: fail('Install error: Premiere Pro extension download was not started') },
    title: 'Almost there',
    text: "Quorel Studio has been installed, but the Premiere Pro extension couldn't be installed automatically. You can download and install it manually from your Quorel account. Launch the app to start creating.",
    icon: 'warning',
    actions: ['Launch Quorel Studio', 'or', 'Install the extension manually'],
    second: { opens: DOWNLOADS, closes: false },
  },
  {
    name: 'extension not chosen',
    extension: false,
    commands: {},
    title: "You're all set!",
    text: 'Quorel Studio has been installed. Launch the app to start creating.',
    icon: 'check',
    actions: ['Launch Quorel Studio'],
  },
  {
    // The product is installed; one line says what did not happen and what to do.
    name: 'installed, but a step after the package installer failed',
    extension: false,
    commands: {
      run_installer: ok(null, { before: [...INSTALLER_SUCCESS_EVENTS.slice(0, 3), completionEvent(WARNING)] }),
    },
    title: "You're all set!",
    text: 'Quorel Studio has been installed. Launch the app to start creating.',
    icon: 'check',
    actions: ['Launch Quorel Studio'],
    missing: WARNING,
  },
];

describe('completion page', () => {
  for (const c of cases) {
    it(`${c.name}: "${c.title}" with its actions`, async () => {
      const { page, context } = await openPage(suite.browser, suite.server.url, { commands: c.commands });
      try {
        await walkTo(page, 'complete', { extension: c.extension });
        const v = await view(page);
        assert.equal(v.title, c.title);
        assert.equal(v.text, c.text);
        assert.equal(v.icon, c.icon);
        assert.equal(v.circle, c.icon === 'warning' ? 'rgba(234, 179, 8, 0.2)' : 'rgba(34, 197, 94, 0.2)');
        assert.deepEqual(v.actions, c.actions);
        assert.equal(v.missing, c.missing ?? null);
        assert.equal(v.note, 'More sound libraries and content packs are available for download inside Quorel Studio.');
        if (c.second) {
          await page.getByRole('button', { name: c.actions[2] }).click();
          await page.waitForFunction(() => window.__fakeCore.opened.length === 1);
          await coreQuiet(page);
          const core = await page.evaluate(() => ({ opened: window.__fakeCore.opened, closed: window.__fakeCore.closed }));
          assert.deepEqual(core, { opened: [c.second.opens], closed: c.second.closes });
        }
      } finally {
        await context.close();
      }
    });
  }

  const launchCases = [
    ['launches and closes the window', ok(null), true],
    ['stays open without a word when the launch fails', fail('IO error: open not found'), false],
  ];
  for (const [name, reply, closes] of launchCases) {
    it(`"Launch Quorel Studio" ${name}`, async () => {
      const { page, context } = await openPage(suite.browser, suite.server.url, { commands: { launch_app: reply } });
      try {
        await walkTo(page, 'complete');
        const launch = page.getByRole('button', { name: 'Launch Quorel Studio' });
        await launch.click();
        await page.waitForFunction(() => window.__fakeCore.calls.some((c) => c.cmd === 'launch_app' && c.answeredAt));
        await coreQuiet(page);
        assert.equal(await page.evaluate(() => window.__fakeCore.closed), closes);
        assert.equal((await invoked(page, 'launch_app')).length, 1);
        if (!closes) {
          assert.equal(await launch.isEnabled(), true, 'the user may try again');
          assert.equal(await page.getByRole('alert').count(), 0);
        }
      } finally {
        await context.close();
      }
    });
  }
});
