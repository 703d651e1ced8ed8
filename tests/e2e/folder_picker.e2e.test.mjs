// End-to-end test of browse_directory: the page calls it in the real window,
// the real GTK folder chooser opens, and xdotool plays the user. Run by
// ctest (label e2e) as
//   xvfb-run -a node --test tests/e2e/folder_picker.e2e.test.mjs
// with QS_INSTALLER (the executable) set.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { launch, waitFor } from './webdriver.mjs';

const executable = process.env.QS_INSTALLER;
const TITLE = 'Choose content location';

const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();

// A loaded machine takes seconds to open or close a chooser: each wait ends
// on what it waits for, and the suite's timeout is the only bound.
const NO_LIMIT = Infinity;

// The chooser's window, once it is on screen and has the keyboard.
async function chooser() {
  const id = await waitFor(
    `a window titled "${TITLE}"`,
    async () => xdotool('search', '--onlyvisible', '--name', `^${TITLE}$`).split('\n')[0],
    NO_LIMIT,
  );
  // No window manager runs under Xvfb: give the dialog the keyboard directly.
  // The keys sent after this reach it in order, so nothing else is waited for.
  xdotool('windowfocus', id);
  await waitFor('the chooser to have the keyboard', async () => xdotool('getwindowfocus') === id, NO_LIMIT);
  return id;
}

async function chooserGone() {
  await waitFor('the chooser to close', async () => {
    try {
      xdotool('search', '--onlyvisible', '--name', `^${TITLE}$`);
      return false;
    } catch {
      return true; // xdotool exits 1 when no window matches
    }
  }, NO_LIMIT);
}

describe('content location folder chooser', { timeout: 120000 }, () => {
  let run;
  let home;

  // Calls browse_directory from the page; the promise settles when the
  // chooser closes (the session sets no script limit: the call waits for the
  // user).
  const browse = (defaultPath) =>
    run.session.post({ op: 'invoke', cmd: 'browse_directory', args: { defaultPath } }).then((r) => r.envelope);

  before(async () => {
    assert.ok(executable, 'QS_INSTALLER must name the executable');
    home = mkdtempSync(join(tmpdir(), 'qs-e2e-picker-'));
    const localInstaller = join(home, 'local-installer.pkg');
    writeFileSync(localInstaller, Buffer.alloc(4096, 7));
    run = await launch({
      executable,
      env: { HOME: home, GSETTINGS_BACKEND: 'memory', QS_LOCAL_INSTALLER_PATH: localInstaller },
      scriptMs: null,
    });
    // The page renders the welcome page once its script has run.
    await waitFor('the welcome page', () => run.session.findCss('.welcome'), NO_LIMIT);
  });

  after(async () => {
    await run?.stop();
    if (home) rmSync(home, { recursive: true, force: true });
  });

  test('Escape cancels the chooser and the page gets null', async () => {
    const answer = browse(home);
    await chooser();
    xdotool('key', '--clearmodifiers', 'Escape');
    assert.deepEqual(await answer, { ok: true, value: null });
    await chooserGone();
  });

  test('a folder typed into the location field is the answer', async () => {
    const library = join(home, 'Sound Library');
    mkdirSync(library);
    const answer = browse(home);
    await chooser();
    xdotool('key', '--clearmodifiers', 'ctrl+l');
    xdotool('type', '--delay', '20', library);
    xdotool('key', '--clearmodifiers', 'Return');
    assert.deepEqual(await answer, { ok: true, value: library });
    await chooserGone();
  });

  test('the chooser starts in the default folder, or where a new one will be made', async () => {
    const start = join(home, 'Start Here');
    mkdirSync(start);
    for (const defaultPath of [start, join(start, 'Quorel', 'Library')]) {
      const answer = browse(defaultPath);
      await chooser();
      // Select with nothing picked answers the folder the chooser shows.
      xdotool('key', '--clearmodifiers', 'alt+s');
      assert.deepEqual(await answer, { ok: true, value: start }, defaultPath);
      await chooserGone();
    }
  });

  test('the window still answers after the chooser closed', async () => {
    assert.equal((await run.session.post({ op: 'window_info' })).envelope.ok, true);
  });
});
