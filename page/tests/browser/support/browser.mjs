// Launches Debian's Chromium through playwright-core and opens the built page in an 800 x 600 window.
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';
import { serveDist } from './server.mjs';
import { installFakeCore } from './fakeCore.mjs';
import { happyCore } from './core.mjs';

// launch() gives every run a fresh temporary profile and adds the headless switch itself.
const FLAGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export function launchBrowser() {
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: FLAGS });
}

/** Records policy violations from the first moment of the document on. */
function watchPolicy() {
  window.__cspViolations = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__cspViolations.push(`${e.violatedDirective} ${e.blockedURI}`);
  });
}

/**
 * Opens the page against the fake core. By default every command succeeds (`happyCore`);
 * `commands` replaces single commands, `bare` starts from a core that knows no command.
 */
export async function openPage(browser, url, { commands = {}, bare = false, failListen, beforeLoad } = {}) {
  const context = await browser.newContext({ viewport: { width: 800, height: 600 } });
  const page = await context.newPage();
  await page.addInitScript(watchPolicy);
  await page.addInitScript(installFakeCore, { commands: bare ? commands : happyCore(commands), failListen });
  if (beforeLoad) await beforeLoad(page);
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(String(error)));
  await page.goto(url, { waitUntil: 'networkidle' });
  await page.evaluate(() => document.fonts.ready);
  return { page, context, pageErrors };
}

/**
 * Waits until every running CSS transition has ended, so computed colours and sizes are the
 * final ones. Reading the list makes the browser apply pending style changes (focus, hover),
 * which starts the transitions they cause.
 */
export function transitionsDone(page) {
  return page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => a instanceof CSSTransition)
        .map((a) => a.finished.catch(() => {})), // a transition cut short by a newer one
    ),
  );
}

/**
 * One served build and one browser for the whole test file; returns an object
 * whose `server` and `browser` are set once `before` has run.
 */
export function servedBuild() {
  const suite = { server: undefined, browser: undefined };
  before(async () => {
    suite.server = await serveDist();
    suite.browser = await launchBrowser();
  });
  after(async () => {
    await suite.browser?.close();
    await suite.server?.close();
  });
  return suite;
}
