import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, servedBuild, transitionsDone } from './support/browser.mjs';
import {
  CANCELLED_EVENTS, FULL_DISK_ACCESS, GIB, INSTALLER_SUCCESS_EVENTS, INSTALL_LOG, MIB, fail, failureEvent, hold, ok,
  progress,
} from './support/core.mjs';
import { answer, coreQuiet, emit, invoked, waitForHeld, walkTo } from './support/wizard.mjs';

const suite = servedBuild();
const QUIET_START = ok(null);
const OFFLINE_MAC = 'https://storage.quorel.example/Version+Files/QS_LatestVersion_OSX.pkg';
const OFFLINE_WIN = 'https://storage.quorel.example/Version+Files/QS_LatestVersion_WIN.exe';
const SUPPORT = 'https://www.quorel.example/contact/technical-support/';
const CANCELLED = 'Install error: Installation cancelled by user';
const SCRIPTING =
  'Installation failed: macOS scripting is unavailable. Try restarting your Mac and running the installer again.';
const UNSIGNED = 'Installation failed: the installer package is not signed, so it cannot be trusted.';
const NO_ROOM =
  'Installation failed: the installer package could not be copied for installation. Check that the startup disk has free space.';
const CHOICES_CHANGED = 'Installation failed: the component choices changed after they were written.';
const PACKAGE_CHANGED = 'Download verification failed \u2014 the installer package changed after it was verified.';
const OFFLINE_LINK = 'Click here to try again using the offline installer';

/** What the installing page shows, read in one go. */
function view(page) {
  return page.evaluate(() => {
    const text = (sel) => document.querySelector(sel)?.textContent ?? null;
    const bar = document.querySelector('[role="progressbar"]');
    return {
      page: document.querySelector('[data-page]')?.getAttribute('data-page'),
      heading: text('h1'),
      subLine: text('.page-subline'),
      error: text('.error-panel__message'),
      bytes: text('.progress-area__bytes'),
      speed: text('.progress-area__speed'),
      percent: text('.progress-area__percent'),
      preparing: text('.progress-area__preparing'),
      bar: bar ? Number(bar.getAttribute('aria-valuenow')) : null,
      spinner: document.querySelector('.spinner') ? text('.progress-area__stage') : null,
      done: text('.progress-area--done'),
      tip: text('.tip-panel__text'),
      log: document.querySelector('.log-panel')
        ? [...document.querySelectorAll('.log-panel p')].map((p) => p.textContent)
        : null,
      toggle: text('.details-toggle'),
      buttons: [...document.querySelectorAll('.retry-actions button')].map((b) => b.textContent),
    };
  });
}

const press = (page, name) => page.getByRole('button', { name, exact: true }).click();

describe('installing page: the download', () => {
  it('rides out a line that drops twice with no user action, saying when it retries', async () => {
    const { page, context } = await openPage(suite.browser, suite.server.url, {
      commands: { start_installer_download: QUIET_START },
    });
    try {
      await page.waitForFunction(() => window.__fakeCore.listening.has('download-retrying'));
      await emit(page, 'download-progress', progress(256 * MIB, 2 * GIB, 12.5 * MIB));
      await walkTo(page, 'installing');
      const host = 'storage.example';
      const drops = [
        [
          {
            attempt: 2,
            delay_ms: 8000,
            reason: 'Download error: Recv failure: Connection reset by peer',
            cause: 'connection-lost',
            host,
          },
          768 * MIB,
          'Connection lost \u2014 retrying in 8 s',
        ],
        [
          { attempt: 2, delay_ms: 1500, reason: 'HTTP error: Failed to connect to storage', cause: 'unreachable', host },
          1024 * MIB,
          'Cannot reach storage.example \u2014 retrying in 2 s',
        ],
        [
          { attempt: 2, delay_ms: 4000, reason: 'Download error: HTTP 503 Service Unavailable', cause: 'busy', host },
          1536 * MIB,
          'The server is busy \u2014 retrying in 4 s',
        ],
      ];
      for (const [retry, after, said] of drops) {
        await emit(page, 'download-retrying', retry);
        const v = await view(page);
        assert.equal(v.speed, said);
        assert.equal(v.heading, 'Downloading Quorel Studio');
        assert.equal(v.error, null, 'a retry is no error');
        assert.deepEqual(v.buttons, [], 'nothing for the user to press');
        await emit(page, 'download-progress', progress(after, 2 * GIB, 12.5 * MIB));
        assert.equal((await view(page)).speed, '12.5 MB/s');
      }
      for (const [event, payload] of [
        ['download-progress', progress(2 * GIB, 2 * GIB, 0)],
        ['download-verifying', null],
        ['download-complete', null],
      ]) {
        await emit(page, event, payload);
      }
      // The installation follows by itself, through to the completion page.
      await page.locator('[data-page="complete"]').waitFor({ timeout: 15_000 });
      assert.equal((await invoked(page, 'run_installer')).length, 1);
    } finally {
      await context.close();
    }
  });

  it('follows a download still running on arrival, through verifying, into the installation', async () => {
    const { page, context } = await openPage(suite.browser, suite.server.url, {
      commands: { start_installer_download: QUIET_START, run_installer: hold() },
    });
    try {
      await walkTo(page, 'installing');
      let v = await view(page);
      assert.equal(v.heading, 'Downloading Quorel Studio');
      assert.equal(v.subLine, 'This should only take a few minutes.');
      assert.equal(v.preparing, 'Preparing download...');
      assert.equal(v.bar, 0);
      assert.equal(v.toggle, null, 'no details while downloading');
      assert.equal(v.tip, 'Quorel Studio includes over 100 built-in presets to get you started.');

      await emit(page, 'download-progress', progress(512 * MIB, 2 * GIB, 12.5 * MIB));
      v = await view(page);
      assert.deepEqual([v.bytes, v.speed, v.percent, v.bar, v.preparing], ['512 MB / 2.0 GB', '12.5 MB/s', '25%', 25, null]);
      await transitionsDone(page);
      const fill = await page.locator('.progress-bar__fill').evaluate((r) => r.getBoundingClientRect().width);
      const track = await page.locator('.progress-bar').evaluate((d) => d.getBoundingClientRect().width);
      assert.ok(Math.abs(fill / track - 0.25) < 0.01, 'the bar is a quarter full');

      await emit(page, 'download-progress', progress(2 * GIB, 2 * GIB, 0));
      await emit(page, 'download-verifying');
      v = await view(page);
      assert.deepEqual([v.heading, v.subLine, v.bar, v.speed], ['Verifying download...', 'Checking file integrity.', 100, '']);

      assert.equal((await invoked(page, 'install_ccx')).length, 0, 'nothing installs before the package is there');
      await emit(page, 'download-complete');
      await waitForHeld(page, 'run_installer');
      v = await view(page);
      assert.equal(v.heading, 'Installing...');
      assert.equal(v.subLine, 'You may be asked for your password.');
      assert.equal(v.toggle, 'View details');
      assert.equal((await invoked(page, 'install_ccx')).length, 1);
    } finally {
      await context.close();
    }
  });

  it('opens in the verifying state when the check is under way', async () => {
    const { page, context } = await openPage(suite.browser, suite.server.url, {
      commands: { start_installer_download: QUIET_START },
    });
    try {
      await walkTo(page, 'location');
      await emit(page, 'download-progress', progress(2 * GIB, 2 * GIB));
      await emit(page, 'download-verifying');
      await walkTo(page, 'installing');
      const v = await view(page);
      assert.deepEqual([v.heading, v.bar, v.percent], ['Verifying download...', 100, '100%']);
    } finally {
      await context.close();
    }
  });

  const failureCases = [
    // name, platform, when the download fails, offline installer address
    ['before the page, on macOS', 'macos', 'before', OFFLINE_MAC],
    ['on the page, on Windows', 'windows', 'on', OFFLINE_WIN],
  ];
  for (const [name, os, when, offline] of failureCases) {
    it(`a download failure ${name} shows its message, the offline link and Try again`, async () => {
      const message = 'Download error: HTTP 404 from https://storage.quorel.example/Version+Files/QS_LatestVersion_OSX.pkg';
      const { page, context } = await openPage(suite.browser, suite.server.url, {
        commands: {
          get_platform_info: ok({ os, arch: 'x86_64', is_macos: os === 'macos' }),
          start_installer_download: QUIET_START,
        },
      });
      try {
        await walkTo(page, 'location');
        if (when === 'before') await emit(page, 'download-error', message);
        await walkTo(page, 'installing');
        if (when === 'on') await emit(page, 'download-error', message);
        let v = await view(page);
        assert.equal(v.heading, 'Something went wrong');
        assert.equal(v.subLine, null);
        assert.equal(v.error, message);
        assert.equal(v.tip, null, 'no tips on error');
        assert.deepEqual(v.buttons, ['Try again']);

        await page.getByRole('link', { name: 'Click here to try again using the offline installer' }).click();
        await page.waitForFunction(() => window.__fakeCore.opened.length === 1);
        assert.deepEqual(await page.evaluate(() => window.__fakeCore.opened), [offline]);
        assert.equal(await page.locator('[data-page="installing"]').count(), 1, 'the page stays');

        await press(page, 'Try again');
        v = await view(page);
        assert.deepEqual([v.heading, v.error, v.preparing], ['Downloading Quorel Studio', null, 'Preparing download...']);
        const starts = await invoked(page, 'start_installer_download');
        // The extension download was requested earlier, so it is asked for again with the package.
        assert.deepEqual(starts.at(-1), { includeInstaller: true, includeCcx: true });
        await emit(page, 'download-complete');
        await page.locator('[data-page="complete"]').waitFor();
      } finally {
        await context.close();
      }
    });
  }

  it('shows a download start the core refused, which sends no event', async () => {
    const { page, context } = await openPage(suite.browser, suite.server.url, {
      commands: { start_installer_download: [fail('IO error: Permission denied'), ok(null, { after: [['download-complete', null]] })] },
    });
    try {
      await walkTo(page, 'installing', { extension: false });
      assert.equal((await view(page)).error, 'IO error: Permission denied');
      await press(page, 'Try again');
      assert.deepEqual((await invoked(page, 'start_installer_download')).at(-1), { includeInstaller: true, includeCcx: false });
      await page.locator('[data-page="complete"]').waitFor();
    } finally {
      await context.close();
    }
  });
});

describe('installing page: the installation', () => {
  it('with the package ready, installs the extension, then the package, and completes a second later', async () => {
    const { page, context } = await openPage(suite.browser, suite.server.url, {
      commands: { run_installer: hold() },
      listenDelay: { 'ccx-install-progress': 300 },
    });
    try {
      await walkTo(page, 'location');
      // Settled as the user sees it before pressing Install: the folder and its disk figures shown.
      await page.locator('.disk-panel').waitFor();
      await page.evaluate(() => {
        window.__headings = [];
        new MutationObserver(() => {
          const h = document.querySelector('h1')?.textContent;
          if (h && window.__headings.at(-1) !== h) window.__headings.push(h);
        }).observe(document.body, { subtree: true, childList: true, characterData: true });
      });
      await walkTo(page, 'installing');
      await waitForHeld(page, 'run_installer');

      // Nothing started before every subscription was in place.
      const calls = await page.evaluate(() => window.__fakeCore.calls);
      const lastListen = Math.max(...calls.filter((c) => c.op === 'listen').map((c) => c.answeredAt));
      const ccx = calls.find((c) => c.cmd === 'install_ccx');
      const run = calls.find((c) => c.cmd === 'run_installer');
      assert.ok(ccx.at >= lastListen && run.at > ccx.answeredAt, 'extension first, after the subscriptions');
      assert.deepEqual(run.args, {
        choices: { standalone: true, vst2: true, vst3: true, au: true, aax: true, premiere_ccx: true },
        contentLocation: null,
        persona: 'composer',
      });

      for (const [event, payload] of INSTALLER_SUCCESS_EVENTS.slice(0, 2)) await emit(page, event, payload);
      assert.equal((await view(page)).spinner, 'Installing Quorel Studio.');
      const asked = await page.evaluate(() => document.body.innerText.split('You may be asked for your password.').length - 1);
      assert.equal(asked, 1, 'the password sentence once on the screen');
      await emit(page, 'installer-progress', { phase: 'complete', message: 'Installation complete!' });
      const completedAt = Date.now();
      const v = await view(page);
      assert.deepEqual([v.heading, v.subLine, v.done], ['Installation complete!', 'Everything is ready.', 'Installed successfully']);
      await page.locator('[data-page="complete"]').waitFor();
      const waited = Date.now() - completedAt;
      assert.ok(waited >= 900 && waited < 3000, `moved on after ${waited} ms`);
      assert.deepEqual(await page.evaluate(() => window.__headings), [
        'Installing...', 'Installation complete!', "You're all set!",
      ]);
      await answer(page, 'run_installer', ok(null));
    } finally {
      await context.close();
    }
  });

  it('counts the installation call succeeding as completion when the event was lost', async () => {
    const { page, context } = await openPage(suite.browser, suite.server.url, {
      commands: { run_installer: ok(null) },
    });
    try {
      await walkTo(page, 'installing', { extension: false });
      await page.locator('[data-page="complete"]').waitFor();
    } finally {
      await context.close();
    }
  });

  it('goes on with the package when the extension fails, and logs why', async () => {
    const ccxFailure = 'Install error: Adobe UPIA not found — ensure Adobe Creative Cloud is installed';
    const { page, context } = await openPage(suite.browser, suite.server.url, {
      commands: {
        start_installer_download: [QUIET_START, ok(null)],
        install_ccx: fail(ccxFailure, { delay: 200 }),
        run_installer: ok(null, { before: INSTALLER_SUCCESS_EVENTS.slice(0, 3), delay: 400 }),
      },
    });
    try {
      await walkTo(page, 'installing');
      // A line from before the sequence is dropped when it starts; one during it is kept.
      await emit(page, 'ccx-download-error', 'HTTP error: early');
      await emit(page, 'download-complete');
      await press(page, 'View details');
      await emit(page, 'ccx-download-error', { not: 'text' });
      await emit(page, 'ccx-install-progress', 42);
      await page.waitForFunction(() => window.__fakeCore.invoked('run_installer').length === 1);
      await page.waitForFunction((n) => document.querySelectorAll('.log-panel p').length >= n, 8);
      const v = await view(page);
      assert.deepEqual(v.log, [
        'Installing Premiere Pro extension...',
        '⚠ CCX download: Premiere extension download failed',
        'Premiere extension installation update',
        `⚠ Premiere Pro extension installation failed: ${ccxFailure}`,
        'You can install the extension manually later from Adobe Exchange',
        ...INSTALL_LOG,
      ]);
      await page.locator('[data-page="complete"]').waitFor();
      assert.equal(await page.locator('h1').textContent(), 'Almost there');
    } finally {
      await context.close();
    }
  });

  const failureCases = [
    // name, run_installer script, error panel, retry buttons
    ['a cancelled password prompt', fail(CANCELLED, { before: CANCELLED_EVENTS }), CANCELLED, ['Try again']],
    ['no Full Disk Access', fail(`Install error: ${FULL_DISK_ACCESS}`, {
      before: [failureEvent(FULL_DISK_ACCESS, 'not-permitted', true)],
    }), `Install error: ${FULL_DISK_ACCESS}`, ['Try again', 'Choose another location']],
    ['scripting unavailable', fail(`Install error: ${SCRIPTING}`, { before: [failureEvent(SCRIPTING, 'scripting-unavailable', true)] }),
      `Install error: ${SCRIPTING}`, ['Try again']],
    // The kind decides, not the words: a text that reads like a cancellation offers nothing here.
    ['an installer failure with a bracketed detail',
      fail('Install error: Installation failed: cancelled (os error 28)', {
        before: [failureEvent('Installation failed: cancelled (os error 28)', 'installer-failed', false)],
      }),
      'Install error: Installation failed: cancelled', []],
    ['a package that failed its check',
      fail('Install error: Installer package not found. Download may have failed.', {
        before: [failureEvent('Installer package not found. Download may have failed.', 'verification', false)],
      }),
      'Install error: Installer package not found. Download may have failed.', ['Try again']],
    // Another download would bring the same package: the offline installer is the way on.
    ['a signature refusal', fail(`Install error: ${UNSIGNED}`, { before: [failureEvent(UNSIGNED, 'signature', true)] }),
      `Install error: ${UNSIGNED}`, []],
    ['a copy without room', fail(`Install error: ${NO_ROOM}`, { before: [failureEvent(NO_ROOM, 'copy-failed', true)] }),
      `Install error: ${NO_ROOM}`, ['Try again']],
    ['a rejection that is not text', fail({ code: 1 }), 'Installation failed', []],
  ];
  for (const [name, script, panel, buttons] of failureCases) {
    it(`after ${name}: error panel, full text in the log, retry ${buttons.length ? 'offered' : 'not offered'}`, async () => {
      const { page, context } = await openPage(suite.browser, suite.server.url, { commands: { run_installer: script } });
      try {
        await walkTo(page, 'installing', { extension: false });
        await page.locator('.error-panel').waitFor();
        await coreQuiet(page);
        let v = await view(page);
        assert.equal(v.heading, 'Something went wrong');
        assert.equal(v.error, panel);
        assert.deepEqual(v.buttons, buttons);
        assert.equal(await page.getByRole('link', { name: OFFLINE_LINK }).count(), 1);
        assert.equal(await page.getByText('Still having trouble?').count(), 0);

        await press(page, 'View details');
        v = await view(page);
        const full = typeof script.error === 'string' ? script.error : 'Installation failed';
        assert.equal(v.log[0], full);
        assert.equal(v.toggle, 'Hide details');
        await press(page, 'Contact support');
        await page.waitForFunction(() => window.__fakeCore.opened.length === 1);
        assert.deepEqual(await page.evaluate(() => window.__fakeCore.opened), [SUPPORT]);
        await press(page, 'Hide details');
        v = await view(page);
        assert.deepEqual([v.log, v.tip], [null, null]);
      } finally {
        await context.close();
      }
    });
  }

  it('Try again after a cancelled prompt runs only the package installation, with a fresh log', async () => {
    const { page, context } = await openPage(suite.browser, suite.server.url, {
      commands: {
        run_installer: [
          fail(CANCELLED, { before: CANCELLED_EVENTS, delay: 400 }),
          ok(null, { before: [['installer-log', ['execution error: User canceled. (-128)', 'installer: done']]] , delay: 300 }),
        ],
      },
    });
    try {
      await walkTo(page, 'installing');
      await page.locator('.error-panel').waitFor();
      const retry = page.getByRole('button', { name: 'Try again' });
      assert.equal(await retry.isDisabled(), true, 'disabled while the failed call still runs');
      await page.waitForFunction(() => !document.querySelector('.retry-actions button').disabled);
      await press(page, 'View details');
      await retry.click();
      const v = await view(page);
      assert.deepEqual([v.heading, v.error, v.buttons], ['Installing...', null, []]);
      await page.waitForFunction(() => document.querySelectorAll('.log-panel p').length === 2);
      assert.deepEqual((await view(page)).log, ['execution error: User canceled. (-128)', 'installer: done']);
      await page.locator('[data-page="complete"]').waitFor();
      assert.equal((await invoked(page, 'run_installer')).length, 2);
      assert.equal((await invoked(page, 'install_ccx')).length, 1, 'the extension is not installed again');
      assert.equal((await invoked(page, 'start_installer_download')).length, 2, 'no new download');
    } finally {
      await context.close();
    }
  });

  // What "Try again" repeats is the core's word on the package, not the kind: both failures
  // here are of the kind "verification".
  const retryCases = [
    ['the choices changed (the package stays verified): the installation alone runs again',
      fail(`Install error: ${CHOICES_CHANGED}`, { before: [failureEvent(CHOICES_CHANGED, 'verification', true)] }), 'install'],
    ['the package changed: it is downloaded again, then installed',
      fail(`Download error: ${PACKAGE_CHANGED}`, { before: [failureEvent(PACKAGE_CHANGED, 'verification', false)] }),
      'download'],
  ];
  for (const [name, script, again] of retryCases) {
    it(`Try again after ${name}`, async () => {
      const { page, context } = await openPage(suite.browser, suite.server.url, {
        commands: { run_installer: [script, ok(null, { before: INSTALLER_SUCCESS_EVENTS })] },
      });
      try {
        await walkTo(page, 'installing', { extension: false });
        await page.locator('.error-panel').waitFor();
        await coreQuiet(page);
        const starts = (await invoked(page, 'start_installer_download')).length;
        await press(page, 'Try again');
        if (again === 'download') {
          await page.waitForFunction((n) => window.__fakeCore.invoked('start_installer_download').length > n, starts);
          assert.equal((await view(page)).heading, 'Downloading Quorel Studio');
          assert.equal((await invoked(page, 'run_installer')).length, 1, 'nothing installs before the new package is there');
          await emit(page, 'download-complete');
        }
        await page.locator('[data-page="complete"]').waitFor();
        assert.equal((await invoked(page, 'run_installer')).length, 2);
        assert.equal((await invoked(page, 'start_installer_download')).length, again === 'download' ? starts + 1 : starts);
      } finally {
        await context.close();
      }
    });
  }

  it('Choose another location after the Full Disk Access failure leads back to the location page', async () => {
    const { page, context } = await openPage(suite.browser, suite.server.url, {
      commands: {
        browse_directory: [ok('/Volumes/External/Quorel'), ok('/Users/me/Quorel')],
        run_installer: [
          fail(`Install error: ${FULL_DISK_ACCESS}`, { before: [failureEvent(FULL_DISK_ACCESS, 'not-permitted', true)] }),
          hold(),
        ],
      },
    });
    try {
      await walkTo(page, 'location');
      await press(page, 'Browse');
      await page.waitForFunction(() => document.querySelector('#content-location').textContent === '/Volumes/External/Quorel');
      await walkTo(page, 'installing');
      await page.getByRole('button', { name: 'Choose another location' }).click();
      await page.locator('[data-page="location"]').waitFor();
      await press(page, 'Browse');
      await page.waitForFunction(() => document.querySelector('#content-location').textContent === '/Users/me/Quorel');
      await walkTo(page, 'installing');
      await waitForHeld(page, 'run_installer');
      const runs = await invoked(page, 'run_installer');
      assert.deepEqual(runs.map((r) => r.contentLocation), ['/Volumes/External/Quorel', '/Users/me/Quorel']);
      assert.equal((await invoked(page, 'install_ccx')).length, 1, 'the extension installed earlier stays done');
    } finally {
      await context.close();
    }
  });
});

describe('installing page: log and tips', () => {
  it('ignores a log that is not a list and follows the end of the log', async () => {
    const { page, context } = await openPage(suite.browser, suite.server.url, { commands: { run_installer: hold() } });
    try {
      await walkTo(page, 'installing', { extension: false });
      await waitForHeld(page, 'run_installer');
      await press(page, 'View details');
      assert.deepEqual((await view(page)).log, ['Waiting for installer output...']);
      await emit(page, 'installer-log', 'not a list');
      assert.deepEqual((await view(page)).log, ['Waiting for installer output...']);

      const atEnd = () =>
        page.waitForFunction(() => {
          const p = document.querySelector('.log-panel');
          return p.scrollHeight > p.clientHeight && p.scrollTop + p.clientHeight >= p.scrollHeight - 1;
        });
      const lines = Array.from({ length: 40 }, (_, i) => `installer: step ${i + 1}`);
      await emit(page, 'installer-log', lines);
      await atEnd();
      await emit(page, 'installer-log', ['installer: ' + 'x'.repeat(600), 'installer: the last line']);
      await atEnd();
      const wide = await page.locator('.log-panel').evaluate((p) => p.scrollWidth > p.clientWidth);
      assert.equal(wide, false, 'long lines wrap');
      assert.equal((await view(page)).log.length, 42, 'every line once');

      await press(page, 'Hide details');
      await press(page, 'View details');
      await atEnd();
    } finally {
      await context.close();
    }
  });

  it('changes the tip every 5 seconds and comes back to the first after the sixth', async () => {
    const { page, context } = await openPage(suite.browser, suite.server.url, {
      commands: { run_installer: hold() },
      beforeLoad: (p) => p.clock.install(),
    });
    try {
      await walkTo(page, 'installing', { extension: false });
      const tips = [(await view(page)).tip];
      for (let i = 0; i < 6; i++) {
        await page.clock.fastForward(5000);
        tips.push((await view(page)).tip);
      }
      assert.deepEqual(tips, [
        'Quorel Studio includes over 100 built-in presets to get you started.',
        'Use the AI-powered sound search to find exactly the right sound for your project.',
        'The Perform mode lets you trigger and layer sounds in real-time.',
        "You can import your own samples and process them with Quorel Studio's engine.",
        'Connect to your DAW via VST3 or AU for seamless integration.',
        'The Content Library has thousands of professional sound effects available.',
        'Quorel Studio includes over 100 built-in presets to get you started.',
      ]);
    } finally {
      await context.close();
    }
  });
});
