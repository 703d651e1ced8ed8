// End-to-end test of the window shell: the real installer under Xvfb, driven
// through WebKitWebDriver. Run by ctest (label e2e) as
//   xvfb-run -a node --test tests/e2e/shell.e2e.test.mjs
// with QS_INSTALLER (the executable) and QS_E2E_ARTIFACTS (where the
// screenshot goes) set.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { launch, waitFor, APPLICATION_NAME } from './webdriver.mjs';

const executable = process.env.QS_INSTALLER;
const artifacts = process.env.QS_E2E_ARTIFACTS ?? join(process.cwd(), 'artifacts');
const ENTRY = 'quorel://app/index.html';

describe('installer that cannot open its window', () => {
  test('ends with status 101 and says that running the application failed', async () => {
    const env = { ...process.env, HOME: tmpdir() };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const child = spawn(executable, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (d) => (stderr += d));
    const [code] = await once(child, 'exit');
    assert.equal(code, 101);
    assert.match(stderr, /^running the application failed: failed to open a display for the window$/m);
  });
});

describe('installer window at its first appearance', () => {
  test('shows the page\'s dark background, not the toolkit\'s light grey', async () => {
    const home = mkdtempSync(join(tmpdir(), 'qs-e2e-home-'));
    const child = spawn(executable, [], {
      env: { ...process.env, HOME: home, GSETTINGS_BACKEND: 'memory', QS_REPORT_FIRST_PAINT: '1' },
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    try {
      let output = '';
      child.stdout.on('data', (d) => (output += d));
      await waitFor('the window to appear', async () => output.includes('[MINI-INSTALLER] window shown'), 20000);
      // Before the page has painted: whatever the window shows now is ours.
      const pixel = execFileSync('import', ['-window', 'root', '-gravity', 'center', '-crop', '1x1+0+0', 'txt:-'], {
        encoding: 'utf8',
      });
      const [r, g, b] = /srgb\((\d+),(\d+),(\d+)\)/.exec(pixel).slice(1).map(Number);
      assert.ok(r < 60 && g < 60 && b < 60, `first frame was not dark: ${pixel}`);
    } finally {
      child.kill();
      await once(child, 'exit');
      rmSync(home, { recursive: true, force: true });
    }
  });
});

describe('installer window', { timeout: 120000 }, () => {
  let run;
  let home;
  let urlLog;

  const opened = () => (existsSync(urlLog) ? readFileSync(urlLog, 'utf8').split('\n').filter(Boolean) : []);

  before(async () => {
    assert.ok(executable, 'QS_INSTALLER must name the executable');
    // A home of its own: whatever the page starts must not touch the real one.
    home = mkdtempSync(join(tmpdir(), 'qs-e2e-home-'));
    urlLog = join(home, 'opened-urls.txt');
    const localInstaller = join(home, 'local-installer.pkg');
    writeFileSync(localInstaller, Buffer.alloc(4096, 7));
    run = await launch({
      executable,
      env: {
        HOME: home,
        GSETTINGS_BACKEND: 'memory',
        QS_OPEN_URL_LOG: urlLog,
        QS_REPORT_FIRST_PAINT: '1',
        QS_LOCAL_INSTALLER_PATH: localInstaller,
      },
    });
    await waitFor('the first paint', async () => run.output.stdout.includes('[MINI-INSTALLER] first paint'), 20000);
  });

  after(async () => {
    await run?.stop();
    if (home) rmSync(home, { recursive: true, force: true });
  });

  test('the session is the installer itself, showing the welcome page', async () => {
    assert.equal(run.capabilities.browserName, APPLICATION_NAME);
    assert.equal(await run.session.url(), ENTRY);
    await run.session.findCss('.welcome');
  });

  test('a screenshot of the welcome page is saved', async () => {
    // Fonts and pictures settle after the first paint.
    await run.session.executeAsync(`
      const done = arguments[0];
      Promise.all([document.fonts.ready, ...[...document.images].map((i) => i.decode().catch(() => {}))])
        .then(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))))
        .then(() => done(true));`);
    await sleep(300);
    // Taken from the X server: what is on screen, not a re-rendering.
    // (WebKit's own automation screenshot waits for a compositing update
    // that never comes with GPU compositing off.)
    const { x, y, width, height } = await run.session.windowRect();
    mkdirSync(artifacts, { recursive: true });
    const file = join(artifacts, 'welcome.png');
    execFileSync('import', ['-window', 'root', '-crop', `${width}x${height}+${x}+${y}`, '+repage', file]);
    const png = readFileSync(file);
    assert.equal(png.readUInt32BE(16), 800); // PNG header: width, then height
    assert.equal(png.readUInt32BE(20), 600);
  });

  test('the window is titled "Quorel Studio Installer" with an 800 × 600 page area', async () => {
    const { envelope } = await run.session.post({ op: 'window_info' });
    assert.deepEqual(envelope, { ok: true, value: { title: 'Quorel Studio Installer', width: 800, height: 600 } });
    const inner = await run.session.execute('return [window.innerWidth, window.innerHeight]');
    assert.deepEqual(inner, [800, 600]);
    const rect = await run.session.windowRect();
    assert.equal(rect.width, 800);
    assert.equal(rect.height, 600);
  });

  test('a page call to get_platform_info resolves', async () => {
    const { envelope } = await run.session.post({ op: 'invoke', cmd: 'get_platform_info', args: {} });
    assert.deepEqual(envelope, {
      ok: true,
      value: { os: 'linux', arch: process.arch === 'x64' ? 'x86_64' : process.arch, is_macos: false },
    });
  });

  test('an unknown command and operations outside the permission list reject', async () => {
    assert.deepEqual((await run.session.post({ op: 'invoke', cmd: 'format_disk', args: {} })).envelope, {
      ok: false,
      error: 'command format_disk not found',
    });
    assert.deepEqual((await run.session.post({ op: 'read_file', path: '/etc/passwd' })).envelope, {
      ok: false,
      error: 'operation `read_file` is not allowed',
    });
    const refusedUrl = await run.session.post({ op: 'open_url', url: 'file:///etc/passwd' });
    assert.equal(refusedUrl.envelope.ok, false);
    // A raw object instead of JSON text is refused too.
    const raw = await run.session.executeAsync(
      `const done = arguments[0];
       window.webkit.messageHandlers.quorel.postMessage({ op: 'window_info' })
         .then((r) => done(JSON.parse(r)), (e) => done({ rejected: String(e) }));`,
    );
    assert.equal(raw.ok, false);
    assert.deepEqual(opened(), []);
  });

  test('the page reads its own files, under the policy header; other hosts are blocked', async () => {
    const result = await run.session.executeAsync(`
      const done = arguments[0];
      (async () => {
        const own = await fetch('./license.txt');
        const licence = await own.text();
        const missing = await fetch('./no-such-file.js');
        const violations = [];
        document.addEventListener('securitypolicyviolation', (e) =>
          violations.push({ directive: e.effectiveDirective, blocked: e.blockedURI }));
        let outside;
        try {
          await fetch('https://blocked.example/data.json');
          outside = 'fetched';
        } catch (e) {
          outside = 'rejected';
        }
        await new Promise((r) => setTimeout(r, 100));
        done({ status: own.status, type: own.headers.get('content-type'), length: licence.length,
               csp: own.headers.get('content-security-policy'), missing: missing.status, outside, violations });
      })().catch((e) => done({ error: String(e) }));`);
    assert.equal(result.status, 200);
    assert.equal(result.type, 'text/plain');
    assert.ok(result.length > 100, 'the licence text arrives');
    assert.equal(result.missing, 404);
    assert.match(
      result.csp,
      /^default-src 'self'; connect-src 'self' https:\/\/\S+ https:\/\/\S+ https:\/\/\*\.cloudfront\.net https:\/\/\*\.amazonaws\.com https:\/\/\S+$/,
    );
    assert.equal(result.outside, 'rejected');
    assert.deepEqual(result.violations, [{ directive: 'connect-src', blocked: 'https://blocked.example/data.json' }]);
  });

  test('navigating to an outside address does not leave the page', async () => {
    // Through the driver: the navigation is refused, so it never loads.
    await run.session.navigate('https://www.quorel.example/').catch(() => {});
    assert.equal(await run.session.url(), ENTRY);
    // From the page itself, and by a plain link.
    await run.session.execute(`location.href = 'https://www.quorel.example/elsewhere';`);
    await sleep(300);
    assert.equal(await run.session.url(), ENTRY);
    await run.session.execute(`
      const a = document.createElement('a');
      a.id = 'plain-link'; a.href = 'https://www.quorel.example/plain'; a.textContent = 'plain';
      document.body.append(a);`);
    await run.session.click(await run.session.findCss('#plain-link'));
    await sleep(300);
    assert.equal(await run.session.url(), ENTRY);
    assert.deepEqual(opened(), []);
  });

  test('a target=_blank link opens in the default handler; window.open is refused', async () => {
    await run.session.execute(`
      for (const [id, href] of [['blank-https', 'https://www.quorel.example/guide'],
                                ['blank-mail', 'mailto:support@quorel.example'],
                                ['blank-file', 'file:///etc/passwd']]) {
        const a = document.createElement('a');
        a.id = id; a.href = href; a.target = '_blank'; a.textContent = id;
        document.body.append(a);
      }`);
    for (const id of ['blank-https', 'blank-mail', 'blank-file'])
      await run.session.click(await run.session.findCss(`#${id}`));
    const popup = await run.session.execute(`return window.open('https://www.quorel.example/popup') === null;`);
    await waitFor('the opened addresses', async () => opened().length >= 2, 5000);
    await sleep(300);
    assert.deepEqual(opened(), ['https://www.quorel.example/guide', 'mailto:support@quorel.example']);
    assert.equal(popup, true);
    assert.equal(await run.session.url(), ENTRY);
  });

  test('copy, paste and select-all work in text fields', async () => {
    await run.session.execute(`
      for (const id of ['from', 'to']) {
        const input = document.createElement('input');
        input.id = id;
        document.body.append(input);
      }`);
    const from = await run.session.findCss('#from');
    await run.session.sendKeys(from, 'Quorel');
    const CTRL = '\uE009';
    const chord = (key) => [
      { type: 'keyDown', value: CTRL },
      { type: 'keyDown', value: key },
      { type: 'keyUp', value: key },
      { type: 'keyUp', value: CTRL },
    ];
    await run.session.actions([{ type: 'key', id: 'keyboard', actions: [...chord('a'), ...chord('c')] }]);
    const selected = await run.session.execute(
      `const i = document.getElementById('from'); return [i.selectionStart, i.selectionEnd];`,
    );
    assert.deepEqual(selected, [0, 6]);
    await run.session.click(await run.session.findCss('#to'));
    await run.session.actions([{ type: 'key', id: 'keyboard', actions: chord('v') }]);
    assert.equal(await run.session.execute(`return document.getElementById('to').value;`), 'Quorel');
  });

  test('listened events arrive in order, in batches, through the page\'s receiver, before the answer of the command that sent them', async () => {
    await run.session.execute(`
      window.__seen = [];
      const page = window.__quorel.receive;
      window.__quorel.receive = (batch) => { window.__seen.push(batch); page(batch); };`);
    for (const event of ['download-progress', 'download-complete'])
      assert.equal((await run.session.post({ op: 'listen', event })).envelope.ok, true);
    // A local installer file replaces the download: the command copies it
    // and emits its events before it answers, so the page must see them
    // before the answer.
    const started = await run.session.executeAsync(`
      const done = arguments[0];
      const call = { op: 'invoke', cmd: 'start_installer_download', args: { includeInstaller: true, includeCcx: false } };
      call.token = window.__quorelPageToken;
      window.webkit.messageHandlers.quorel.postMessage(JSON.stringify(call)).then((reply) => {
        window.__seen.push('answered');
        done(JSON.parse(reply));
      });`);
    assert.deepEqual(started, { ok: true, value: null });
    const batches = await waitFor(
      'the download events',
      async () => {
        const seen = await run.session.execute('return window.__seen;');
        return seen.flat().some((e) => e.event === 'download-complete') ? seen : undefined;
      },
      10000,
    );
    assert.equal(batches.at(-1), 'answered', 'the answer overtook the events sent before it');
    batches.pop();
    for (const batch of batches) {
      assert.ok(Array.isArray(batch) && batch.length > 0);
      for (const item of batch) assert.deepEqual(Object.keys(item), ['event', 'payload']);
    }
    const events = batches.flat();
    assert.deepEqual(events.map((e) => e.event), ['download-progress', 'download-complete']);
    assert.equal(events[0].payload.total_bytes, 4096);
    assert.equal(events[0].payload.downloaded_bytes, 4096);
  });

  test('hostile messages get an error and the window keeps answering', async () => {
    const deep = `{"op":"invoke","cmd":"get_platform_info","args":{"a":${'['.repeat(50000)}${']'.repeat(50000)}}}`;
    assert.deepEqual((await run.session.post(deep)).envelope, {
      ok: false,
      error: 'a call may not nest deeper than 256 levels',
    });
    // Text after a NUL used to be dropped, leaving a valid call behind it.
    const withNul = await run.session.post('{"op":"close_window"}\u0000 trailing');
    assert.deepEqual(withNul.envelope, { ok: false, error: 'a call must not contain NUL characters' });
    const longUrl = `https://www.quorel.example/${'a'.repeat(1 << 20)}`;
    assert.deepEqual((await run.session.post({ op: 'open_url', url: longUrl })).envelope, { ok: true, value: null });
    assert.equal((await run.session.post({ op: 'open_url', url: `${longUrl}\u0000x` })).envelope.ok, false);
    assert.equal((await run.session.post({ op: 'open_url', url: 'mailto:a@b.example?attach=/etc/passwd' })).envelope.ok, false);
    // A click on a long target=_blank link takes the same check.
    await run.session.execute(`
      const a = document.createElement('a');
      a.href = arguments[0]; a.target = '_blank'; a.id = 'long-link'; a.textContent = 'long';
      document.body.appendChild(a);`, `${longUrl}b`);
    await run.session.click(await run.session.findCss('#long-link'));
    await waitFor('the long link to be opened', async () => opened().includes(`${longUrl}b`), 5000);
    await run.session.execute(`document.getElementById('long-link').remove();`);
    const { envelope } = await run.session.post({ op: 'window_info' });
    assert.equal(envelope.ok, true);
  });

  test('only the top-level document of our page may call; other frames are refused', async () => {
    await run.session.execute(`
      for (const [id, attrs] of [['same', {srcdoc: '<p>srcdoc</p>'}],
                                 ['sandboxed', {srcdoc: '<p>sandboxed</p>', sandbox: 'allow-scripts'}],
                                 ['blank', {}]]) {
        const f = document.createElement('iframe');
        f.id = id;
        for (const [k, v] of Object.entries(attrs)) f.setAttribute(k, v);
        document.body.appendChild(f);
      }`);
    await sleep(300);
    try {
      for (const [index, id] of ['same', 'sandboxed', 'blank'].entries()) {
        await run.session.switchToFrame(index);
        const seen = await run.session.executeAsync(`
          const done = arguments[0];
          let parentToken;
          try { parentToken = typeof parent.__quorelPageToken; } catch (e) { parentToken = 'unreadable'; }
          const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quorel;
          if (!handler) return done({ own: typeof window.__quorelPageToken, parentToken, envelope: null });
          handler.postMessage(JSON.stringify({ op: 'close_window' }))
            .then((r) => done({ own: typeof window.__quorelPageToken, parentToken, envelope: JSON.parse(r) }),
                  (e) => done({ own: typeof window.__quorelPageToken, parentToken, rejected: String(e) }));`);
        await run.session.switchToFrame(null);
        assert.equal(seen.own, 'undefined', `${id}: the frame was given no token`);
        // Every frame sees the channel; only the top frame is heard on it.
        assert.deepEqual(seen.envelope, { ok: false, error: "calls are accepted only from the installer's own page" }, id);
        // An opaque-origin frame cannot even read the top frame's token.
        if (id === 'sandboxed') assert.equal(seen.parentToken, 'unreadable');
      }
    } finally {
      await run.session.switchToFrame(null).catch(() => {});
      await run.session.execute(`for (const f of document.querySelectorAll('iframe')) f.remove();`);
    }
    // The window is still there and the top frame is still heard.
    assert.equal((await run.session.post({ op: 'window_info' })).envelope.ok, true);
  });

  test('closing the window ends the process with status 0', async () => {
    // The page's own start-up calls may still be running; the process ends anyway.
    await run.session.post({ op: 'close_window' }).catch(() => {});
    const ended = await Promise.race([run.exited, sleep(5000).then(() => 'still running')]);
    assert.deepEqual(ended, { code: 0, signal: null }, `installer stderr:\n${run.output.stderr}`);
  });
});
