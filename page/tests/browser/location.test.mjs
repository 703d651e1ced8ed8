import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, servedBuild } from './support/browser.mjs';
import { GIB, fail, hold, ok } from './support/core.mjs';
import { answer, coreQuiet, invoked, waitForHeld, walkTo } from './support/wizard.mjs';

const suite = servedBuild();
const DEFAULT = '/Library/Application Support/Quorel/Quorel Studio';
const RECORDED = '/Volumes/Library/Quorel';
const LOW = 'Low disk space. Quorel Studio requires at least 2 GB for the sound library.';
const NOTE = 'Content will be installed to the selected directory under a "Factory Assets" subfolder.';
const disk = (availableGib, totalGib = 500) => ok({ total_bytes: totalGib * GIB, available_bytes: availableGib * GIB });

const field = (page) => page.locator('#content-location');
const button = (page, name) => page.getByRole('button', { name, exact: true });
const panelText = (page) => page.locator('.disk-panel').textContent();

/** Presses Install and returns what the installation was handed (run_installer is held). */
async function installAndRead(page) {
  await button(page, 'Install').click();
  await waitForHeld(page, 'run_installer');
  const [args] = await invoked(page, 'run_installer');
  return args.contentLocation;
}

describe('location page', () => {
  const startCases = [
    // name, recorded location, what the user does, field, disk queries, writability checks, location handed on
    ['default', null, null, DEFAULT, [DEFAULT], [], null],
    ['recorded', RECORDED, null, RECORDED, [RECORDED], [RECORDED], RECORDED],
    ['recorded, then reset', RECORDED, 'Reset to default', DEFAULT, [RECORDED, DEFAULT], [], DEFAULT],
    ['picked with Browse', null, 'Browse', '/Volumes/Sounds/Quorel', [DEFAULT, '/Volumes/Sounds/Quorel'],
      ['/Volumes/Sounds/Quorel'], '/Volumes/Sounds/Quorel'],
  ];
  for (const [name, recorded, action, shown, queried, checked, handedOn] of startCases) {
    it(`${name}: shows ${shown} and hands on ${handedOn}`, async () => {
      const { page, context } = await openPage(suite.browser, suite.server.url, {
        commands: {
          get_existing_content_location: ok(recorded),
          get_disk_space: [disk(120), disk(80)],
          run_installer: hold(),
        },
      });
      try {
        await walkTo(page, 'location');
        await page.waitForFunction(() => document.querySelector('.disk-panel'));
        assert.equal(await field(page).textContent(), recorded ?? DEFAULT);
        assert.equal(await button(page, 'Reset to default').count(), recorded ? 1 : 0);
        if (action) await button(page, action).click();
        await page.waitForFunction((n) => window.__fakeCore.invoked('get_disk_space').length === n, queried.length);
        await coreQuiet(page);
        assert.equal(await field(page).textContent(), shown);
        assert.equal(await button(page, 'Reset to default').count(), shown === DEFAULT ? 0 : 1);
        assert.deepEqual((await invoked(page, 'get_disk_space')).map((a) => a.path), queried);
        // Fresh figures for the folder on show: the second answer after Reset or Browse.
        assert.match(await panelText(page), queried.length === 2 ? /80\.0 GB/ : /120\.0 GB/);
        assert.equal(await installAndRead(page), handedOn);
        assert.deepEqual((await invoked(page, 'check_content_location_writable')).map((a) => a.path), checked);
      } finally {
        await context.close();
      }
    });
  }

  const figureCases = [
    ['1.5 GiB free', disk(1.5), ['Available space1.5 GB', 'Total disk space500.0 GB', LOW]],
    ['exactly 2 GiB free', disk(2), ['Available space2.0 GB', 'Total disk space500.0 GB']],
    ['no figures', ok(null), [NOTE]],
    ['a refused query', fail('IO error: df not found'), [NOTE]],
  ];
  for (const [name, reply, lines] of figureCases) {
    it(`disk panel with ${name}`, async () => {
      const { page, context } = await openPage(suite.browser, suite.server.url, {
        commands: { get_disk_space: reply, run_installer: hold() },
      });
      try {
        await walkTo(page, 'location');
        await page.locator('.disk-panel').waitFor();
        const shown = await page.locator('.disk-panel > *').allTextContents();
        assert.deepEqual(shown, lines);
        assert.equal(await installAndRead(page), null, 'low space never blocks Install');
      } finally {
        await context.close();
      }
    });
  }

  it('shows a 300-character path in whole lines and scrolls to the rest', async () => {
    const long = ('/Volumes/Field Recordings/' + 'Sound library folder '.repeat(14)).slice(0, 299) + 'Q';
    assert.equal(long.length, 300);
    const { page, context } = await openPage(suite.browser, suite.server.url, {
      commands: { get_existing_content_location: ok(long) },
    });
    try {
      await walkTo(page, 'location');
      await page.locator('.disk-panel').waitFor();
      assert.equal(await field(page).textContent(), long);
      const seen = await page.evaluate(() => {
        const text = document.querySelector('#content-location');
        // The text shows through the padding box of the element that scrolls it.
        let clip = text;
        while (!['auto', 'scroll'].includes(getComputedStyle(clip).overflowY)) clip = clip.parentElement;
        const style = getComputedStyle(clip);
        const box = clip.getBoundingClientRect();
        const top = box.top + parseFloat(style.borderTopWidth);
        const bottom = box.bottom - parseFloat(style.borderBottomWidth);
        const range = document.createRange();
        range.selectNodeContents(text);
        const at = (scrollTop) => {
          clip.scrollTop = scrollTop;
          const lines = [...range.getClientRects()];
          const visible = lines.filter((l) => l.bottom > top + 0.5 && l.top < bottom - 0.5);
          return {
            whole: visible.filter((l) => l.top >= top - 0.5 && l.bottom <= bottom + 0.5).length,
            cut: visible.filter((l) => l.top < top - 0.5 || l.bottom > bottom + 0.5).length,
          };
        };
        return { scrolls: clip.scrollHeight > clip.clientHeight, first: at(0), last: at(clip.scrollHeight) };
      });
      assert.deepEqual(seen, { scrolls: true, first: { whole: 2, cut: 0 }, last: { whole: 2, cut: 0 } });
    } finally {
      await context.close();
    }
  });

  it('shows a failed writability check, and clears it while the next check runs', async () => {
    const { page, context } = await openPage(suite.browser, suite.server.url, {
      commands: {
        browse_directory: ok('/Volumes/External/Quorel'),
        check_content_location_writable: [
          fail('Cannot write to "/Volumes/External/Quorel". On macOS, external drives may require granting Full Disk Access.'),
          fail(42),
          hold(),
        ],
        run_installer: hold(),
      },
    });
    try {
      await walkTo(page, 'location');
      await button(page, 'Browse').click();
      await page.waitForFunction(() => document.querySelector('#content-location').textContent === '/Volumes/External/Quorel');
      await button(page, 'Install').click();
      const alert = page.getByRole('alert');
      await alert.waitFor();
      assert.match(await alert.textContent(), /^Cannot write to "\/Volumes\/External\/Quorel"\. On macOS/);
      assert.equal(await page.locator('[data-page="location"]').count(), 1, 'the user stays to pick another folder');

      await button(page, 'Install').click();
      await page.getByText('Cannot write to the selected location. Please choose a different directory.').waitFor();

      await button(page, 'Install').click();
      await waitForHeld(page, 'check_content_location_writable');
      assert.equal(await page.getByRole('alert').count(), 0, 'cleared while the test runs');
      assert.equal(await button(page, 'Checking...').isDisabled(), true);
      assert.equal(await button(page, 'Browse').isDisabled(), true);
      assert.equal(await button(page, 'Reset to default').isDisabled(), true);
      await answer(page, 'check_content_location_writable', ok(null));
      await page.locator('[data-page="installing"]').waitFor();
      await waitForHeld(page, 'run_installer');
      assert.equal((await invoked(page, 'run_installer'))[0].contentLocation, '/Volumes/External/Quorel');
    } finally {
      await context.close();
    }
  });

  it('ignores a writability answer that arrives after the user went back', async () => {
    const { page, context } = await openPage(suite.browser, suite.server.url, {
      commands: { get_existing_content_location: ok(RECORDED), check_content_location_writable: hold() },
    });
    try {
      await walkTo(page, 'location');
      await button(page, 'Install').click();
      await waitForHeld(page, 'check_content_location_writable');
      await page.getByRole('button', { name: 'Go back' }).click();
      await answer(page, 'check_content_location_writable', ok(null));
      await coreQuiet(page);
      assert.equal(await page.locator('[data-page="configuration"]').count(), 1);
    } finally {
      await context.close();
    }
  });

  it('never stays loading: refused start-up calls leave the default, and nothing waits for the figures', async () => {
    const { page, context } = await openPage(suite.browser, suite.server.url, {
      commands: {
        get_platform_info: fail('boom'),
        get_existing_content_location: fail('boom'),
        get_disk_space: hold(),
      },
    });
    try {
      await walkTo(page, 'location');
      await waitForHeld(page, 'get_disk_space');
      assert.equal(await field(page).textContent(), DEFAULT);
      assert.equal(await button(page, 'Browse').isEnabled(), true);
      assert.equal(await button(page, 'Install').isEnabled(), true);
      await answer(page, 'get_disk_space', disk(64));
      await page.getByText('64.0 GB').waitFor();
    } finally {
      await context.close();
    }
  });

  it('shows figures only for the folder on show', async () => {
    const { page, context } = await openPage(suite.browser, suite.server.url, {
      commands: {
        get_disk_space: [hold(), disk(30), ok(null)],
        browse_directory: [ok('/Volumes/B'), ok(null), ok('/Volumes/C')],
      },
    });
    try {
      await walkTo(page, 'location');
      await waitForHeld(page, 'get_disk_space');
      await button(page, 'Browse').click();
      await page.getByText('30.0 GB').waitFor();
      await answer(page, 'get_disk_space', disk(999)); // the default folder's late answer
      await coreQuiet(page);
      assert.match(await panelText(page), /30\.0 GB/);

      await button(page, 'Browse').click(); // cancelled: nothing changes
      await page.waitForFunction(() => window.__fakeCore.invoked('browse_directory').length === 2);
      await coreQuiet(page);
      assert.equal(await field(page).textContent(), '/Volumes/B');

      await button(page, 'Browse').click(); // a folder df cannot measure: no figures of another folder
      await page.getByText(NOTE).waitFor();
      assert.equal(await field(page).textContent(), '/Volumes/C');
      assert.deepEqual((await invoked(page, 'browse_directory')).map((a) => a.defaultPath), [DEFAULT, '/Volumes/B', '/Volumes/B']);
    } finally {
      await context.close();
    }
  });
});
