// Every page in each of its states, at the window's size: no serious accessibility violation
// (axe-core), nothing outside the window or cut off, with long paths, messages and log lines.
// Leaves a screenshot of each state in test-results/pages/.
import { before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, rm } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { openPage, servedBuild, transitionsDone } from './support/browser.mjs';
import { axeViolations, layoutProblems } from './support/checks.mjs';
import { FULL_DISK_ACCESS, GIB, MIB, fail, failureEvent, hold, ok, progress } from './support/core.mjs';
import { answer, emit, waitForHeld, walkTo } from './support/wizard.mjs';

const SHOTS = fileURLToPath(new URL('../../test-results/pages/', import.meta.url));
const suite = servedBuild();

const LONG_PATH = '/Volumes/Field Recordings Archive/' + 'Very long folder name for sound libraries/'.repeat(6) + 'Quorel';
const LONG_WORD = 'installer:' + 'x'.repeat(400);
const STDERR = 'Installation failed: ' + 'installer: Error - the package could not be written because '.repeat(12) + '(-50)';

let shot = 0;
/** Checks the page as it stands and saves its picture under `state`. */
async function check(page, state) {
  await transitionsDone(page);
  await mkdir(SHOTS, { recursive: true });
  shot += 1;
  await page.screenshot({ path: `${SHOTS}${String(shot).padStart(2, '0')}-${state}.png` });
  assert.deepEqual(await axeViolations(page), [], `accessibility of ${state}`);
  assert.deepEqual(await layoutProblems(page), [], `layout of ${state}`);
  assert.deepEqual(await page.evaluate(() => window.__cspViolations), [], `policy violations in ${state}`);
}

describe('every page and state', () => {
  before(() => rm(SHOTS, { recursive: true, force: true }));

  it('from a download in flight to a completed installation, with long texts', async () => {
    const { page, context } = await openPage(suite.browser, suite.server.url, {
      commands: {
        start_installer_download: [ok(null), ok(null)],
        check_upia_available: ok(false),
        get_existing_content_location: ok(LONG_PATH),
        get_disk_space: ok({ total_bytes: 500 * GIB, available_bytes: 1.5 * GIB }),
        check_content_location_writable: [
          fail(`Cannot write to "${LONG_PATH}". On macOS, external drives may require granting Full Disk Access to the installer in System Settings > Privacy & Security. Alternatively, choose a location on your main drive.`),
          ok(null),
        ],
        install_ccx: hold(),
        run_installer: hold(),
      },
    });
    try {
      await page.waitForFunction(() => window.__fakeCore.listening.has('download-progress'));
      await emit(page, 'download-progress', progress(700 * MIB, 2 * GIB, 9 * MIB));
      await check(page, 'welcome-downloading');
      await walkTo(page, 'license');
      await check(page, 'license');
      await walkTo(page, 'questionnaire');
      await page.getByRole('button', { name: 'Content Creator' }).click();
      await check(page, 'questionnaire');
      await page.getByRole('button', { name: 'Continue' }).click();
      await page.getByRole('button', { name: 'Audio Plugins' }).click();
      await page.getByText('Adobe Creative Cloud not detected', { exact: false }).waitFor();
      await check(page, 'configuration');
      await page.getByRole('button', { name: 'Continue' }).click();
      await page.getByRole('button', { name: 'Install' }).click();
      await page.getByRole('alert').waitFor();
      await check(page, 'location-validation');

      await page.getByRole('button', { name: 'Install' }).click();
      await page.locator('[data-page="installing"]').waitFor();
      await check(page, 'installing-downloading');
      await emit(page, 'download-verifying');
      await check(page, 'installing-verifying');
      await emit(page, 'download-complete');
      await waitForHeld(page, 'install_ccx');
      await page.getByRole('button', { name: 'View details' }).click();
      await emit(page, 'ccx-install-progress', 'Locating Adobe UPIA...');
      await check(page, 'installing-extension');
      await answer(page, 'install_ccx', ok(null));
      await waitForHeld(page, 'run_installer');
      await emit(page, 'installer-progress', { phase: 'installing', message: 'Installing Quorel Studio. You may be asked for your password.' });
      await emit(page, 'installer-log', Array.from({ length: 30 }, (_, i) => `installer: line ${i}`).concat(LONG_WORD));
      await check(page, 'installing-package');
      await emit(page, 'installer-progress', { phase: 'complete', message: 'Installation complete!' });
      await check(page, 'installing-complete');
      await page.locator('[data-page="complete"]').waitFor();
      await check(page, 'complete-with-extension');
    } finally {
      await context.close();
    }
  });

  it('loading location, a failed download and a failed installation', async () => {
    const { page, context } = await openPage(suite.browser, suite.server.url, {
      commands: {
        start_installer_download: [ok(null), ok(null)],
        get_existing_content_location: hold(),
      },
    });
    try {
      await walkTo(page, 'location');
      await check(page, 'location-loading');
      await emit(page, 'download-error', 'Download error: HTTP 503 Service Unavailable from https://storage.quorel.example/Version+Files/QS_LatestVersion_OSX.pkg');
      await answer(page, 'get_existing_content_location', ok(null));
      await page.getByRole('button', { name: 'Install' }).click();
      await page.locator('.error-panel').waitFor();
      await page.getByRole('button', { name: 'View details' }).click();
      await check(page, 'installing-download-error');
    } finally {
      await context.close();
    }
  });

  it('the Full Disk Access failure with a long message, and the completion page cases', async () => {
    const { page, context } = await openPage(suite.browser, suite.server.url, {
      commands: {
        install_ccx: fail('Install error: UPIA installation failed: status = -5\n' + LONG_WORD),
        run_installer: [
          fail(`Install error: ${FULL_DISK_ACCESS}`, { before: [failureEvent(FULL_DISK_ACCESS, 'not-permitted', true)] }),
          fail(`Install error: ${STDERR}`, { before: [['installer-log', [LONG_WORD, 'installer: done']]] }),
          ok(null),
        ],
      },
    });
    try {
      await check(page, 'welcome-ready');
      await walkTo(page, 'installing');
      await page.locator('.error-panel').waitFor();
      await page.getByRole('button', { name: 'View details' }).click();
      await check(page, 'installing-error-retry');
      await page.getByRole('button', { name: 'Try again' }).click();
      await page.getByText('Install error: Installation failed: installer: Error', { exact: false }).first().waitFor();
      await check(page, 'installing-error-long');
      await page.getByRole('button', { name: 'Hide details' }).click();
      await check(page, 'installing-error-hidden');
    } finally {
      await context.close();
    }
  });

  for (const [state, commands, extension] of [
    ['complete-extension-failed', { install_ccx: fail('Install error: Premiere Pro extension download failed: HTTP error: timeout') }, true],
    ['complete-without-extension', {}, false],
  ]) {
    it(state, async () => {
      const { page, context } = await openPage(suite.browser, suite.server.url, { commands });
      try {
        await walkTo(page, 'complete', { extension });
        await check(page, state);
      } finally {
        await context.close();
      }
    });
  }
});
