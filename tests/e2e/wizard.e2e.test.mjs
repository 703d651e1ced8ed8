// The whole wizard end to end: the real installer under Xvfb, driven through
// WebKitWebDriver with real clicks, the real core, the loopback HTTPS storage
// stand-in and the stand-ins of the macOS tools in a temporary system root.
// Each run checks the files the installation leaves and saves a screenshot of
// every page it passes (QS_E2E_ARTIFACTS/wizard/<case>/).

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, statSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch, waitFor, WebDriverError } from './webdriver.mjs';
import { startStorage } from './storage.mjs';
import { clickButton, pageText, screenshot, waitForPage, walk } from './wizard.mjs';

const executable = process.env.QS_INSTALLER;
const artifacts = join(process.env.QS_E2E_ARTIFACTS ?? join(process.cwd(), 'artifacts'), 'wizard');
const standins = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'standins');

const SUPPORT = 'Library/Application Support/Quorel/Quorel Studio';
const BUNDLE = 'com.quorel.studio.mini-installer';
const WORKING = `Library/Caches/${BUNDLE}`;

// One installer run in a world of its own: home, system root, storage.
// Makes a folder unwritable: immutable for the superuser, whom permission
// bits do not stop, read-only for anyone else. False where neither works.
function lockFolder(folder) {
  if (process.getuid() !== 0) {
    chmodSync(folder, 0o555);
    return true;
  }
  try {
    execFileSync('chattr', ['+i', folder], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

function unlockFolder(folder) {
  if (!existsSync(folder)) return;
  if (process.getuid() === 0) execFileSync('chattr', ['-i', folder], { stdio: 'ignore' });
  chmodSync(folder, 0o755);
}

// `packageOptions`: make-demo-package's options for the published package;
// `osascript`: a shell script put in front of the osascript stand-in (given
// the home folder and the stand-in), for what happens during the prompt;
// `md5Route`: the package checksum's responses (given the package's);
// `cached`: the verified package is already in the working folder;
// `noHome`: the account has no home folder (HOME empty, none in the user
// database), so the installer works in /tmp under the system root and in
// the world's top folder; `prepare`: runs before the installer starts.
async function world(name, { env = {}, packageRoute, ccxRoute, md5Route, agent = true, recorded, packageOptions = [], osascript, cached, noHome, prepare } = {}) {
  const top = mkdtempSync(join(tmpdir(), `qs-wizard-${name}-`));
  const home = join(top, 'home');
  const root = join(top, 'root');
  const storageDir = join(top, 'storage');
  for (const d of [home, root, storageDir]) mkdirSync(d, { recursive: true });
  const pkg = join(storageDir, 'package.pkg');
  execFileSync(join(standins, 'make-demo-package'), [pkg, ...packageOptions]);
  const ccx = join(storageDir, 'extension.ccx');
  writeFileSync(ccx, Buffer.alloc(256 * 1024, 3));
  // The macOS tools at their absolute paths under the root; none on PATH.
  execFileSync(join(standins, 'install-macos-tools'), [root]);
  if (agent) execFileSync(join(standins, 'install-upia-agent'), [root]);
  if (osascript) {
    const tool = join(root, 'usr/bin/osascript');
    rmSync(tool);
    writeFileSync(tool, `#!/bin/sh\n${osascript({ home, real: join(standins, 'osascript') })}`, { mode: 0o755 });
  }
  if (recorded !== undefined) {
    mkdirSync(join(root, SUPPORT), { recursive: true });
    writeFileSync(join(root, SUPPORT, 'samplesPath.txt'), recorded);
  }

  const storage = await startStorage(storageDir);
  const packageDirective = { file: pkg, piece: 65536, delay_ms: 5 };
  await storage.route('QS_LatestVersion_OSX.pkg', ...(packageRoute ? packageRoute(packageDirective) : [packageDirective]));
  const md5Directive = { md5_of: pkg };
  await storage.route('QS_PKG_MD5.txt', ...(md5Route ? md5Route(md5Directive) : [md5Directive]));
  const working = noHome ? join(root, 'tmp', BUNDLE) : join(home, WORKING);
  if (cached) {
    mkdirSync(working, { recursive: true });
    copyFileSync(pkg, join(working, 'QuorelStudioInstaller.pkg'));
  }
  if (prepare) prepare({ top, home, root, working });
  const ccxDirective = { file: ccx };
  await storage.route('VLD_LatestVersion_CCX.ccx', ...(ccxRoute ? ccxRoute(ccxDirective) : [ccxDirective]));
  await storage.route('VLD_CCX_MD5.txt', { md5_of: ccx });
  await storage.route('QS_Version_Number.txt', { body: 'v2.1.0\n' });

  const opened = join(top, 'opened.txt');
  const prompts = join(top, 'osascript.txt');
  const withoutHome = noHome
    ? {
        HOME: '',
        QS_TEST_NO_HOME_IN_USER_DATABASE: '1',
        // The web view's own files stay in the world too.
        XDG_CACHE_HOME: join(top, 'xdg/cache'),
        XDG_DATA_HOME: join(top, 'xdg/data'),
        XDG_CONFIG_HOME: join(top, 'xdg/config'),
      }
    : {};
  const run = await launch({
    executable,
    cwd: top,
    env: {
      HOME: home,
      GSETTINGS_BACKEND: 'memory',
      QS_SYSTEM_ROOT: root,
      QS_TEST_STORAGE_BASE_URL: storage.baseUrl,
      QS_TEST_EXTRA_CA_FILE: storage.ca,
      QS_STANDIN_OPEN_LOG: opened,
      QS_STANDIN_OSASCRIPT_LOG: prompts,
      QS_OPEN_URL_LOG: join(top, 'urls.txt'),
      ...withoutHome,
      ...env,
    },
  });
  const shots = join(artifacts, name);
  rmSync(shots, { recursive: true, force: true });
  return {
    top,
    home,
    root,
    run,
    storage,
    shots,
    working,
    read: (...parts) => readFileSync(join(...parts), 'utf8'),
    opened: () => (existsSync(opened) ? readFileSync(opened, 'utf8') : ''),
    // One line per password prompt the osascript stand-in was asked for.
    prompts: () => (existsSync(prompts) ? readFileSync(prompts, 'utf8') : ''),
    urls: () => (existsSync(join(top, 'urls.txt')) ? readFileSync(join(top, 'urls.txt'), 'utf8') : ''),
    async stop() {
      await run.stop();
      await storage.stop();
      rmSync(top, { recursive: true, force: true });
    },
  };
}

const PRODUCT_EXECUTABLE = 'Applications/Quorel/Quorel Studio/QuorelStudio.app/Contents/MacOS/Quorel Studio';
const installedProduct = (w) => existsSync(join(w.root, 'Applications/Quorel/Quorel Studio/QuorelStudio.app'));
const agentRecord = (w) => {
  const file = join(w.root, 'Library/Application Support/Adobe/Extensions/installed.txt');
  return existsSync(file) ? readFileSync(file, 'utf8') : '';
};
const workingFiles = (w) => (existsSync(w.working) ? readdirSync(w.working).sort() : []);
// How often the storage stand-in was asked for the package and for its checksum.
const fetches = async (w) => {
  const { log } = await w.storage.log();
  return { pkg: log.filter((r) => r.path.endsWith('.pkg')).length, md5: log.filter((r) => r.path.endsWith('_MD5.txt')).length };
};
const quoted = (text) => `'${text.replaceAll("'", "'\\''")}'`;

// Runs `body` in a world of its own, stopped and removed whatever happens.
async function scenario(name, options, body) {
  const w = await world(name, options);
  try {
    await body(w);
  } catch (error) {
    // What the window showed when it failed, as text and as a picture.
    const shown = await pageText(w.run.session).catch((e) => `(page text unavailable: ${e.message})`);
    await screenshot(w.run.session, w.shots, 'failure').catch(() => {});
    // The whole log beside the pictures: a sanitizer's report starts well above its last lines.
    try {
      writeFileSync(join(w.shots, 'installer-stderr.txt'), w.run.output.stderr);
    } catch {}
    error.message +=
      `\npage text:\n${shown}` +
      `\ninstaller stdout (last lines):\n${w.run.output.stdout.split('\n').slice(-25).join('\n')}` +
      `\ninstaller stderr (last lines):\n${w.run.output.stderr.split('\n').slice(-25).join('\n')}`;
    throw error;
  } finally {
    await w.stop();
  }
}

describe('the whole wizard in the real window', { timeout: 600000 }, () => {
  test('(a) success with the extension and a location recorded earlier', async () => {
    const location = join(tmpdir(), `qs-wizard-content-${process.pid}`, "Mike's \"Sound\" Library");
    try {
      await scenario('a-success', { recorded: `  ${location}\n` }, async (w) => {
      await waitForPage(w.run.session, 'welcome');
      await walk(w.run.session, { until: 'location', shots: w.shots, extension: true });
      // The recorded location arrives with the page's start-up calls.
      await waitFor('the recorded location', async () => (await pageText(w.run.session)).includes(location), 30000);
      await walk(w.run.session, { until: 'installing', shots: w.shots });
      await screenshot(w.run.session, w.shots, '6-installing');
      await waitForPage(w.run.session, 'complete', 120000);
      await screenshot(w.run.session, w.shots, '7-complete');
      const text = await pageText(w.run.session);
      assert.match(text, /You're all set!/);
      assert.match(text, /Quorel Studio and the Premiere Pro extension have been installed/);

      assert.equal(w.read(w.root, SUPPORT, 'samplesPath.txt'), location);
      assert.ok(existsSync(join(location, 'Factory Assets')));
      const record = JSON.parse(w.read(w.home, SUPPORT, 'questionnaire.json'));
      assert.deepEqual(Object.keys(record), ['installer_version', 'persona', 'timestamp']);
      assert.equal(record.persona, 'composer');
      assert.match(agentRecord(w), /Quorel Velamund/);
      assert.ok(installedProduct(w));
      // The package, the choices document and the log are gone; the extension package stays.
      assert.deepEqual(workingFiles(w).filter((f) => f !== 'crash-reports'), ['QuorelStudio-VLD.ccx']);

      // The click closes the window, so the driver may lose the session before it answers.
      await clickButton(w.run.session, 'Launch Quorel Studio').catch((e) => {
        if (!(e instanceof WebDriverError)) throw e;
      });
      await waitFor('the window to close', async () => w.run.app.exitCode !== null, 20000);
      // The stand-in was started detached: its record may come after the window closed.
      const product = /Applications\/Quorel\/Quorel Studio\/QuorelStudio\.app/;
      await waitFor('the product to be opened', async () => product.test(w.opened()), 10000).catch(() => {});
      assert.match(w.opened(), product);
      });
    } finally {
      rmSync(dirname(location), { recursive: true, force: true });
    }
  });

  test('(b) the agent does not list the extension: "Almost there", the product still installs', async () => {
    await scenario('b-unlisted', { env: { QS_STANDIN_UPIA: 'unlisted' } }, async (w) => {
    await waitForPage(w.run.session, 'welcome');
    await walk(w.run.session, { until: 'installing', shots: w.shots, role: 'Filmmaker' });
    await screenshot(w.run.session, w.shots, '6-installing');
    await waitForPage(w.run.session, 'complete', 120000);
    await screenshot(w.run.session, w.shots, '7-complete');
    const text = await pageText(w.run.session);
    assert.match(text, /Almost there/);
    assert.match(text, /Install the extension manually/);
    assert.ok(installedProduct(w));
    // The default location: the content-location file is left as it was (absent).
    assert.ok(!existsSync(join(w.root, SUPPORT, 'samplesPath.txt')));
    assert.equal(JSON.parse(w.read(w.home, SUPPORT, 'questionnaire.json')).persona, 'filmmaker');
    assert.deepEqual(workingFiles(w).filter((f) => f !== 'crash-reports'), ['QuorelStudio-VLD.ccx']);
    await clickButton(w.run.session, 'Install the extension manually');
    await waitFor('the downloads page', async () => w.urls().includes('/profile/downloads/'), 20000);
    });
  });

  test('(c) the password prompt cancelled, then "Try again" installs without a new download', async () => {
    await scenario('c-cancelled', { env: { QS_STANDIN_OSASCRIPT: 'cancel-once' } }, async (w) => {
    await waitForPage(w.run.session, 'welcome');
    await walk(w.run.session, { until: 'installing', shots: w.shots, extension: false });
    await waitFor('the cancellation', async () => /Installation cancelled by user/.test(await pageText(w.run.session)), 120000);
    await screenshot(w.run.session, w.shots, '6-installing-cancelled');
    // The verified package was kept for the retry.
    assert.ok(workingFiles(w).includes('QuorelStudioInstaller.pkg'));
    const downloads = (await w.storage.log()).log.filter((r) => r.path.endsWith('.pkg')).length;
    await clickButton(w.run.session, 'Try again');
    await waitForPage(w.run.session, 'complete', 120000);
    await screenshot(w.run.session, w.shots, '7-complete');
    assert.match(await pageText(w.run.session), /Quorel Studio has been installed\. Launch the app/);
    assert.equal((await w.storage.log()).log.filter((r) => r.path.endsWith('.pkg')).length, downloads);
    assert.ok(installedProduct(w));
    assert.deepEqual(workingFiles(w).filter((f) => f !== 'crash-reports'), []);
    });
  });

  test('(e) a location that cannot be written any more: "Choose another location" before any password prompt', async (t) => {
    const location = join(tmpdir(), `qs-wizard-locked-${process.pid}`);
    mkdirSync(location, { recursive: true });
    if (!lockFolder(location)) {
      rmSync(location, { recursive: true, force: true });
      t.skip('chattr cannot make a folder immutable here, and the superuser writes through permission bits');
      return;
    }
    unlockFolder(location);
    // The extension package is held back, so the installation waits (for the
    // extension first) until the folder is locked.
    const held = (d) => [{ ...d, hold_head: 'ccx' }];
    try {
      await scenario('e-unwritable', { recorded: location, ccxRoute: held }, async (w) => {
      await waitForPage(w.run.session, 'welcome');
      await walk(w.run.session, { until: 'location', shots: w.shots, extension: true });
      await waitFor('the recorded location', async () => (await pageText(w.run.session)).includes(location), 30000);
      await walk(w.run.session, { until: 'installing', shots: w.shots });
      assert.ok(lockFolder(location));
      await w.storage.release('ccx');
      await waitFor('the refusal', async () => /Cannot write to/.test(await pageText(w.run.session)), 180000);
      await screenshot(w.run.session, w.shots, '6-installing-unwritable');
      const text = await pageText(w.run.session);
      assert.match(text, /Choose another location/);
      assert.ok(!installedProduct(w));
      assert.ok(workingFiles(w).includes('QuorelStudioInstaller.pkg'), 'the verified package is kept');
      await clickButton(w.run.session, 'Choose another location');
      await waitForPage(w.run.session, 'location');
      });
    } finally {
      unlockFolder(location);
      rmSync(location, { recursive: true, force: true });
    }
  });

  test('(f) "Factory Assets" cannot be made: refused before the prompt, the package kept, and Try again installs once the way is clear', async () => {
    const location = join(tmpdir(), `qs-wizard-factory-${process.pid}`);
    const folder = join(location, 'Factory Assets');
    mkdirSync(location, { recursive: true });
    writeFileSync(folder, 'a file where the folder goes\n');
    try {
      await scenario('f-factory-refused', { recorded: location }, async (w) => {
      await waitForPage(w.run.session, 'welcome');
      await walk(w.run.session, { until: 'location', shots: w.shots, extension: false });
      await waitFor('the recorded location', async () => (await pageText(w.run.session)).includes(location), 30000);
      await walk(w.run.session, { until: 'installing', shots: w.shots });
      await waitFor('the refusal', async () => /could not be made/.test(await pageText(w.run.session)), 120000);
      await screenshot(w.run.session, w.shots, '6-installing-factory-refused');
      const text = await pageText(w.run.session);
      assert.ok(text.includes(`Installation failed: the folder "${folder}" could not be made`), text);
      assert.match(text, /Try again/);
      assert.match(text, /Choose another location/);
      assert.ok(!installedProduct(w), 'refused before the password prompt');
      assert.ok(workingFiles(w).includes('QuorelStudioInstaller.pkg'), 'the verified package is kept');
      assert.ok(!existsSync(join(w.home, SUPPORT, 'questionnaire.json')));
      const before = await fetches(w);

      rmSync(folder);
      await clickButton(w.run.session, 'Try again');
      await waitForPage(w.run.session, 'complete', 120000);
      await screenshot(w.run.session, w.shots, '7-complete');
      assert.doesNotMatch(await pageText(w.run.session), /could not be made/);
      assert.deepEqual(await fetches(w), before, 'no new download');
      assert.ok(installedProduct(w));
      assert.ok(readdirSync(folder), 'the folder is made');
      assert.equal(w.read(w.root, SUPPORT, 'samplesPath.txt'), location);
      assert.equal(JSON.parse(w.read(w.home, SUPPORT, 'questionnaire.json')).persona, 'composer');
      });
    } finally {
      rmSync(location, { recursive: true, force: true });
    }
  });

  test('(g) "Factory Assets" taken away during the prompt: the installation completes, saying which folder to create', async () => {
    const location = join(tmpdir(), `qs-wizard-factory-gone-${process.pid}`);
    const folder = join(location, 'Factory Assets');
    mkdirSync(location, { recursive: true });
    // While the password is asked for, something puts a file where the folder was made.
    const osascript = ({ real }) => `rmdir ${quoted(folder)} && echo x > ${quoted(folder)} || exit 9\nexec ${quoted(real)} "$@"\n`;
    try {
      await scenario('g-factory-gone', { recorded: location, osascript }, async (w) => {
      await waitForPage(w.run.session, 'welcome');
      await walk(w.run.session, { until: 'location', shots: w.shots, extension: false });
      await waitFor('the recorded location', async () => (await pageText(w.run.session)).includes(location), 30000);
      await walk(w.run.session, { until: 'installing', shots: w.shots });
      await waitForPage(w.run.session, 'complete', 120000);
      await screenshot(w.run.session, w.shots, '7-complete-warning');
      const text = await pageText(w.run.session);
      assert.match(text, /You're all set!/);
      assert.ok(text.includes(`The folder "${folder}" could not be made`), text);
      assert.match(text, /Create it yourself: Quorel Studio keeps its factory sound library there\./);
      assert.doesNotMatch(text, /Try again/);
      assert.ok(installedProduct(w));
      assert.equal(w.read(w.root, SUPPORT, 'samplesPath.txt'), location);
      assert.equal(JSON.parse(w.read(w.home, SUPPORT, 'questionnaire.json')).persona, 'composer');
      assert.deepEqual(workingFiles(w).filter((f) => f !== 'crash-reports'), [], 'the installed package is gone');
      });
    } finally {
      rmSync(location, { recursive: true, force: true });
    }
  });

  test('(h) the choices change before the superuser reads them: Try again installs without a new download', async () => {
    // Once, during the first prompt, the choice-changes document is altered.
    const osascript = ({ home, real }) => {
      const document = join(home, WORKING, 'QuorelStudioInstaller.choicechanges.xml');
      const once = join(home, 'tampered-once');
      return `[ -e ${quoted(once)} ] || { : > ${quoted(once)}; echo '<!-- -->' >> ${quoted(document)}; }\nexec ${quoted(real)} "$@"\n`;
    };
    await scenario('h-choices-changed', { osascript }, async (w) => {
    await waitForPage(w.run.session, 'welcome');
    await walk(w.run.session, { until: 'installing', shots: w.shots, extension: false });
    await waitFor('the refusal', async () => /component choices changed/.test(await pageText(w.run.session)), 120000);
    await screenshot(w.run.session, w.shots, '6-installing-choices-changed');
    const text = await pageText(w.run.session);
    assert.match(text, /Try again/);
    assert.doesNotMatch(text, /Choose another location/);
    assert.ok(workingFiles(w).includes('QuorelStudioInstaller.pkg'), 'the verified package is kept');
    const before = await fetches(w);
    assert.equal(before.pkg, 1);
    await clickButton(w.run.session, 'Try again');
    await waitForPage(w.run.session, 'complete', 120000);
    await screenshot(w.run.session, w.shots, '7-complete');
    assert.deepEqual(await fetches(w), before, 'neither the package nor its checksum is fetched again');
    assert.ok(installedProduct(w));
    });
  });

  test('(i) an unsigned package: the signature check says so, with the offline installer and no Try again', async () => {
    await scenario('i-unsigned', { packageOptions: ['--unsigned'] }, async (w) => {
    await waitForPage(w.run.session, 'welcome');
    await walk(w.run.session, { until: 'installing', shots: w.shots, extension: false });
    await waitFor('the refusal', async () => /is not signed/.test(await pageText(w.run.session)), 120000);
    await screenshot(w.run.session, w.shots, '6-installing-unsigned');
    const text = await pageText(w.run.session);
    assert.match(text, /Install error: Installation failed: the installer package is not signed, so it cannot be trusted\./);
    assert.doesNotMatch(text, /Download error/);
    assert.match(text, /Click here to try again using the offline installer/);
    // Case matters: the offline link says "try again" too.
    assert.doesNotMatch(text, /Try again/);
    assert.ok(!installedProduct(w));
    assert.ok(!existsSync(join(w.home, SUPPORT, 'questionnaire.json')));
    assert.equal(w.prompts(), '', 'no password was asked for');
    });
  });

  // What the user's rights can tell will fail is said before any password
  // prompt; the page offers what can help.
  async function refusedBeforeThePrompt(w, { shot, said, retry, offline }) {
    await waitForPage(w.run.session, 'welcome');
    await walk(w.run.session, { until: 'installing', shots: w.shots, extension: false });
    await waitFor('the refusal', async () => said.test(await pageText(w.run.session)), 120000);
    await screenshot(w.run.session, w.shots, shot);
    const text = await pageText(w.run.session);
    assert.match(text, /Install error: /);
    assert.equal(/Try again/.test(text), retry, `Try again offered: ${retry}`);
    assert.equal(/Click here to try again using the offline installer/.test(text), offline, `offline link: ${offline}`);
    assert.doesNotMatch(text, /Choose another location/);
    assert.equal(w.prompts(), '', 'no password was asked for');
    assert.ok(!existsSync(join(w.root, 'var/db/receipts')), 'nothing was installed');
    assert.ok(workingFiles(w).includes('QuorelStudioInstaller.pkg'), 'the verified package is kept');
    assert.ok(!existsSync(join(w.home, SUPPORT, 'questionnaire.json')));
    return text;
  }

  test('(m) a package signed by another team: said before the prompt, with the offline installer', async () => {
    await scenario('m-other-team', { packageOptions: ['--signed-by', 'OTHERTEAM1'] }, async (w) => {
    const text = await refusedBeforeThePrompt(w, { shot: '6-installing-other-team', said: /another developer/, retry: false, offline: true });
    assert.match(text, /Installation failed: the installer package is signed by another developer, not by Quorel\./);
    });
  });

  test('(n) a disk too small for the installed size: said before the prompt, with Try again', async () => {
    // 64 TiB: more than any test machine has free.
    await scenario('n-no-space', { packageOptions: ['--install-kbytes', String(64 * 1024 ** 3)] }, async (w) => {
    const text = await refusedBeforeThePrompt(w, { shot: '6-installing-no-space', said: /Not enough free space/, retry: true, offline: false });
    assert.match(text, /Not enough free space on (the startup disk|“[^”]+”): the installation needs 65536\.0 GB and only [\d.]+ [MG]B is free\. Free some space on that disk, then try again\./);
    });
  });

  test('(o) Quorel Studio running: said before the prompt; once it has quit, Try again installs without a new download', async () => {
    await scenario('o-product-running', {}, async (w) => {
    // A process started from the product's executable stands for the open product.
    const executable = join(w.root, PRODUCT_EXECUTABLE);
    mkdirSync(dirname(executable), { recursive: true });
    copyFileSync('/bin/sleep', executable);
    const product = spawn(executable, ['600'], { stdio: 'ignore' });
    const ended = new Promise((resolve) => product.once('exit', resolve));
    try {
      const text = await refusedBeforeThePrompt(w, { shot: '6-installing-product-running', said: /Quorel Studio is open/, retry: true, offline: false });
      assert.match(text, /Quit Quorel Studio, then try again\./);
      const before = await fetches(w);
      product.kill();
      await ended;
      await clickButton(w.run.session, 'Try again');
      await waitForPage(w.run.session, 'complete', 120000);
      await screenshot(w.run.session, w.shots, '7-complete');
      assert.deepEqual(await fetches(w), before, 'no new download');
      assert.equal(w.prompts(), 'prompt\tanswered\n', 'the password was asked for once, by the retry');
      assert.ok(installedProduct(w));
    } finally {
      if (product.exitCode === null && product.signalCode === null) product.kill();
    }
    });
  });

  test('(p) an Intel-only package on Apple silicon without Rosetta: said before the prompt, saying how to install Rosetta', async () => {
    await scenario('p-needs-rosetta', { packageOptions: ['--host-architectures', 'x86_64'] }, async (w) => {
    const text = await refusedBeforeThePrompt(w, { shot: '6-installing-needs-rosetta', said: /needs Rosetta/, retry: false, offline: true });
    assert.match(text, /Rosetta is not installed\. Install it by running “softwareupdate --install-rosetta” in Terminal/);
    });
  });

  test('(j) a cached copy whose checksum host is busy: the page says so while it waits, then installs it without a download', async () => {
    // Busy until the test says otherwise; each answer asks for a wait long
    // enough that the installing page is reached while one is pending.
    const busy = { status: 503, body: 'Slow Down', headers: { 'Retry-After': '20' } };
    await scenario('j-cached-busy-checksum', { cached: true, md5Route: () => [busy] }, async (w) => {
    await waitForPage(w.run.session, 'welcome');
    await walk(w.run.session, { until: 'installing', shots: w.shots, extension: false });
    await waitFor('the retry', async () => /The server is busy \u2014 retrying in \d+ s/.test(await pageText(w.run.session)), 60000);
    await screenshot(w.run.session, w.shots, '6-installing-checksum-busy');
    await w.storage.route('QS_PKG_MD5.txt', { md5_of: join(w.top, 'storage', 'package.pkg') });
    await waitForPage(w.run.session, 'complete', 120000);
    await screenshot(w.run.session, w.shots, '7-complete');
    const asked = await fetches(w);
    assert.equal(asked.pkg, 0, 'the cached copy is installed, not downloaded');
    assert.ok(asked.md5 >= 2, `the checksum was asked again (${asked.md5})`);
    assert.ok(installedProduct(w));
    });
  });

  test('(k) no home folder: the packages wait in a private folder in /tmp and everything installs', async () => {
    await scenario('k-no-home', { noHome: true }, async (w) => {
    await waitForPage(w.run.session, 'welcome');
    await walk(w.run.session, { until: 'installing', shots: w.shots, extension: true });
    await waitForPage(w.run.session, 'complete', 120000);
    await screenshot(w.run.session, w.shots, '7-complete');
    assert.match(await pageText(w.run.session), /Quorel Studio and the Premiere Pro extension have been installed/);
    assert.ok(installedProduct(w));
    assert.match(agentRecord(w), /Quorel Velamund/);
    assert.equal(statSync(w.working).mode & 0o777, 0o700, 'only this account can reach the packages');
    assert.deepEqual(workingFiles(w).filter((f) => f !== 'crash-reports'), ['QuorelStudio-VLD.ccx']);
    // With no home, the record goes where the installer was started.
    assert.equal(JSON.parse(w.read(w.top, SUPPORT, 'questionnaire.json')).persona, 'composer');
    assert.deepEqual(readdirSync(w.home), [], 'nothing is written to a home the installer was not given');
    });
  });

  test('(l) no home folder and another account holds the folder in /tmp: refused at once, saying what to remove', async (t) => {
    if (process.getuid() !== 0) return t.skip('needs the superuser to give the folder to another account');
    const prepare = ({ working }) => {
      mkdirSync(working, { recursive: true, mode: 0o700 });
      execFileSync('chown', ['4299:4299', working]);
    };
    await scenario('l-no-home-taken', { noHome: true, prepare }, async (w) => {
    await waitForPage(w.run.session, 'welcome');
    await walk(w.run.session, { until: 'installing', shots: w.shots, extension: true });
    await waitFor('the refusal', async () => /belongs to another account/.test(await pageText(w.run.session)), 30000);
    await screenshot(w.run.session, w.shots, '6-installing-refused');
    const text = await pageText(w.run.session);
    assert.ok(text.includes(`\u201c${w.working}\u201d`), text);
    assert.match(text, /Remove it, then try again\./);
    assert.ok(!installedProduct(w));
    assert.equal(agentRecord(w), '', 'the extension was not installed either');
    assert.deepEqual(await fetches(w), { pkg: 0, md5: 0 }, 'nothing is downloaded into it');
    });
  });

  test('(d) the package download fails before the installing page; its message and a retry are there', async () => {
    await scenario('d-download-failed', { packageRoute: () => [{ status: 404, body: '<Error>NoSuchKey</Error>' }] }, async (w) => {
    await waitForPage(w.run.session, 'welcome');
    await walk(w.run.session, { until: 'installing', shots: w.shots, extension: false });
    await waitFor('the error panel', async () => /Something went wrong/.test(await pageText(w.run.session)), 60000);
    const text = await pageText(w.run.session);
    assert.match(text, /HTTP 404 Not Found/);
    assert.match(text, /Click here to try again using the offline installer/);
    await screenshot(w.run.session, w.shots, '6-installing-download-failed');
    assert.deepEqual(workingFiles(w).filter((f) => f !== 'crash-reports'), [], 'nothing partial left behind');

    await w.storage.route('QS_LatestVersion_OSX.pkg', { file: join(w.top, 'storage', 'package.pkg') });
    await clickButton(w.run.session, 'Try again');
    await waitForPage(w.run.session, 'complete', 120000);
    await screenshot(w.run.session, w.shots, '7-complete');
    assert.ok(installedProduct(w));
    });
  });
});
