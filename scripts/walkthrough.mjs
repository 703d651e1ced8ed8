// Walks through the whole wizard in the real window, as a user would, and
// saves a screenshot of every page. scripts/run.sh runs it under Xvfb on a
// machine without a display; the environment (stand-ins, system root,
// storage stand-in) is set up there.
//   node scripts/walkthrough.mjs INSTALLER SCREENSHOT_DIR

import { launch, waitFor } from '../tests/e2e/webdriver.mjs';
import { clickButton, screenshot, shownPage, waitForPage, walk } from '../tests/e2e/wizard.mjs';

const [executable, shots] = process.argv.slice(2);
const run = await launch({ executable, env: { GSETTINGS_BACKEND: 'memory' } });
try {
  await waitForPage(run.session, 'welcome');
  // The background download shows in the corner badge; let it get going.
  await waitFor('download progress', () => run.session.execute(`return !!document.querySelector('.download-badge, [role=img]');`), 15000).catch(() => {});
  const taken = await walk(run.session, { until: 'installing', shots });
  taken.push(await screenshot(run.session, shots, '6-installing'));
  // The completion page, or the installing page's error (an unsigned package, say).
  const errorText = () => run.session.execute(`return document.querySelector('.error-panel__message')?.textContent ?? null;`);
  await waitFor('the complete page', async () => (await shownPage(run.session)) === 'complete' || (await errorText()) !== null, 120000);
  const failed = await errorText();
  if (failed !== null) {
    console.log(`screenshot: ${await screenshot(run.session, shots, '6-installing-error')}`);
    throw new Error(`the installation failed: ${failed}`);
  }
  taken.push(await screenshot(run.session, shots, '7-complete'));
  for (const file of taken) console.log(`screenshot: ${file}`);
  await clickButton(run.session, 'Launch Quorel Studio');
  await waitFor('the window to close', async () => run.app.exitCode !== null, 10000).catch(() => {});
} catch (error) {
  console.error(`walkthrough: stopped on the ${await shownPage(run.session).catch(() => '?')} page: ${error.message}`);
  process.exitCode = 1;
} finally {
  await run.stop();
}
