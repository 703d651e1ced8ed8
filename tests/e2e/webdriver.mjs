// A small W3C WebDriver client for WebKitWebDriver, and a launcher that
// starts the installer with automation allowed and attaches the driver to it.
// The test starts the installer itself (the driver's --target mode) so that it
// sees the program's output and exit status.

import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { once } from 'node:events';
import { setTimeout as sleep } from 'node:timers/promises';

export const APPLICATION_NAME = 'Quorel Studio Installer';

export async function freePort() {
  const server = createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  server.close();
  await once(server, 'close');
  return port;
}

async function waitFor(what, check, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const result = await check().catch(() => undefined);
    if (result) return result;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

export class WebDriverError extends Error {
  constructor(command, value) {
    super(`${command}: ${value.error}: ${value.message}`);
    this.error = value.error;
  }
}

export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  async command(method, path, body) {
    const response = await fetch(`${this.base}/session/${this.id}${path}`, {
      method,
      headers: { 'content-type': 'application/json; charset=utf-8' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const { value } = await response.json();
    if (!response.ok) throw new WebDriverError(`${method} ${path}`, value);
    return value;
  }

  url() {
    return this.command('GET', '/url');
  }
  navigate(url) {
    return this.command('POST', '/url', { url });
  }
  windowRect() {
    return this.command('GET', '/window/rect');
  }
  screenshot() {
    return this.command('GET', '/screenshot').then((b64) => Buffer.from(b64, 'base64'));
  }
  execute(script, ...args) {
    return this.command('POST', '/execute/sync', { script, args });
  }
  // The script's last argument is the callback that settles the command.
  executeAsync(script, ...args) {
    return this.command('POST', '/execute/async', { script, args });
  }
  async findCss(selector) {
    const found = await this.command('POST', '/element', { using: 'css selector', value: selector });
    return Object.values(found)[0];
  }
  // A frame by its index in window.frames; null: back to the top-level document.
  switchToFrame(index) {
    return this.command('POST', '/frame', { id: index });
  }
  click(element) {
    return this.command('POST', `/element/${element}/click`, {});
  }
  sendKeys(element, text) {
    return this.command('POST', `/element/${element}/value`, { text });
  }
  actions(actions) {
    return this.command('POST', '/actions', { actions });
  }

  // Posts one message on the page's channel exactly as docs/bridge.md says
  // and returns the parsed envelope, or { rejected } when the channel itself
  // refused the message. An object message carries the top frame's token, as
  // the page's own helpers send it; a string is posted as it stands.
  post(message) {
    return this.executeAsync(
      `const [text, withToken, done] = arguments;
       let body = text;
       if (withToken) { const m = JSON.parse(text); m.token = window.__quorelPageToken; body = JSON.stringify(m); }
       window.webkit.messageHandlers.quorel.postMessage(body)
         .then((reply) => done({ envelope: JSON.parse(reply) }),
               (error) => done({ rejected: String(error && error.message || error) }));`,
      typeof message === 'string' ? message : JSON.stringify(message),
      typeof message !== 'string',
    );
  }
}

// Starts the installer and WebKitWebDriver attached to it. Returns the
// session, the installer's process, its collected output and stop().
// `scriptMs`: the script limit of execute commands; null: none. `cwd`: the
// installer's working directory (this process's by default).
export async function launch({ executable, env = {}, cwd, pageLoadMs = 3000, scriptMs = 10000 }) {
  const inspectorPort = await freePort();
  const driverPort = await freePort();
  const output = { stdout: '', stderr: '' };

  const app = spawn(executable, ['--automation'], {
    cwd,
    env: { ...process.env, ...env, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}` },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const exited = once(app, 'exit').then(([code, signal]) => ({ code, signal }));
  app.stdout.on('data', (d) => (output.stdout += d));
  app.stderr.on('data', (d) => (output.stderr += d));

  const driver = spawn(process.env.QS_WEBDRIVER ?? '/usr/bin/WebKitWebDriver', [`--port=${driverPort}`, `--target=127.0.0.1:${inspectorPort}`], {
    stdio: 'ignore',
  });
  const base = `http://127.0.0.1:${driverPort}`;
  const driverExited = once(driver, 'exit');
  // A hung driver or installer must not outlive the test.
  const stop = async () => {
    const running = (p) => p.exitCode === null && p.signalCode === null;
    if (running(driver)) driver.kill();
    if (running(app)) app.kill();
    const forced = setTimeout(() => {
      if (running(driver)) driver.kill('SIGKILL');
      if (running(app)) app.kill('SIGKILL');
    }, 3000);
    await Promise.all([exited, driverExited]);
    clearTimeout(forced);
  };

  try {
    await waitFor('the driver', () => fetch(`${base}/status`).then((r) => r.ok), 30000);
    // The installer opens its inspector port while it starts up.
    const created = await waitFor(
      'an automation session',
      async () => {
        const response = await fetch(`${base}/session`, {
          method: 'POST',
          headers: { 'content-type': 'application/json' },
          body: JSON.stringify({
            capabilities: {
              alwaysMatch: { browserName: APPLICATION_NAME, timeouts: { pageLoad: pageLoadMs, script: scriptMs } },
            },
          }),
        });
        const { value } = await response.json();
        return response.ok ? value : undefined;
      },
      60000,
    );
    return { session: new Session(base, created.sessionId), capabilities: created.capabilities, app, exited, output, stop };
  } catch (error) {
    await stop();
    throw new Error(`${error.message}\ninstaller stdout:\n${output.stdout}\ninstaller stderr:\n${output.stderr}`);
  }
}

export { waitFor };
