// Drives the installer's wizard in the real window the way a user would:
// real clicks on the page's controls (found by their visible text), the page
// shown read from its data-page attribute, and a screenshot of each page from
// the X server. Used by the end-to-end tests and by scripts/run.sh.

import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { waitFor } from './webdriver.mjs';

export const ORDER = ['welcome', 'license', 'questionnaire', 'configuration', 'location', 'installing', 'complete'];

export const shownPage = (session) =>
  session.execute(`const p = document.querySelector('[data-page]'); return p ? p.dataset.page : null;`);

// Waits are generous: a loaded two-core machine may take its time.
export async function waitForPage(session, key, timeoutMs = 60000) {
  await waitFor(`the ${key} page`, async () => (await shownPage(session)) === key, timeoutMs);
}

// Page-side: a control's accessible name, near enough for our own controls.
const NAME_OF = `
  const clean = (t) => (t || '').replace(/\\s+/g, ' ').trim();
  const nameOf = (e) => {
    if (e.getAttribute('aria-label')) return clean(e.getAttribute('aria-label'));
    const by = e.getAttribute('aria-labelledby');
    if (by) return clean(by.split(' ').map((id) => document.getElementById(id)?.textContent).join(' '));
    if (e.labels && e.labels.length) return clean(e.labels[0].textContent);
    return clean(e.textContent);
  };`;

// The element reference of the first control whose visible text (or
// accessible label) is `text`, among enabled ones unless told otherwise.
async function control(session, selector, text, { enabled = true } = {}) {
  const ref = await waitFor(
    `"${text}"`,
    () =>
      session.execute(
        `const [selector, text, enabled] = arguments; ${NAME_OF}
         return [...document.querySelectorAll(selector)].find((e) => nameOf(e) === text && (!enabled || !e.disabled)) || null;`,
        selector,
        text,
        enabled,
      ),
    30000,
  );
  return Object.values(ref)[0];
}

export async function clickButton(session, text) {
  await session.click(await control(session, 'button, a', text));
}

export async function clickCheckbox(session, label) {
  await session.click(await control(session, 'input[type=checkbox]', label));
}

export const checked = (session, label) =>
  session.execute(
    `const label = arguments[0]; ${NAME_OF}
     const box = [...document.querySelectorAll('input[type=checkbox]')].find((e) => nameOf(e) === label);
     return box ? box.checked : null;`,
    label,
  );

export const pageText = (session) => session.execute(`return document.body.innerText;`);

// What the X server shows of the window: the pixels a user sees.
export async function screenshot(session, dir, name) {
  mkdirSync(dir, { recursive: true });
  await session.executeAsync(`
    const done = arguments[0];
    document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));`);
  await sleep(250); // transitions settle
  const { x, y, width, height } = await session.windowRect();
  const file = join(dir, `${name}.png`);
  execFileSync('import', ['-window', 'root', '-crop', `${width}x${height}+${x}+${y}`, '+repage', file]);
  return file;
}

// Walks from the page on show through `until` (a page key), taking a
// screenshot of each page it passes when `shots` names a folder. `role` is
// the persona label; `extension` false unticks the Premiere Pro extension.
// Returns the screenshots' paths.
export async function walk(session, { until = 'installing', role = 'Composer', extension = true, shots, prefix = '' } = {}) {
  const taken = [];
  const shoot = async (key) => {
    if (shots) taken.push(await screenshot(session, shots, `${prefix}${ORDER.indexOf(key) + 1}-${key}`));
  };
  for (;;) {
    const key = await shownPage(session);
    if (key === until) return taken;
    switch (key) {
      case 'welcome':
        await shoot(key);
        await clickButton(session, 'Get Started');
        break;
      case 'license':
        await waitFor('the licence text', async () => !(await pageText(session)).includes('Loading...'), 30000);
        await clickCheckbox(session, 'I have read and agree to the Quorel Studio License Agreement');
        await shoot(key);
        await clickButton(session, 'Continue');
        break;
      case 'questionnaire':
        await clickButton(session, role);
        await shoot(key);
        await clickButton(session, 'Continue');
        break;
      case 'configuration':
        if ((await checked(session, 'Premiere Pro Extension')) !== extension)
          await clickCheckbox(session, 'Premiere Pro Extension');
        await shoot(key);
        await clickButton(session, 'Continue');
        break;
      case 'location':
        await waitFor('the location', async () => !(await pageText(session)).includes('Loading...'), 30000);
        await shoot(key);
        await clickButton(session, 'Install');
        break;
      default:
        throw new Error(`cannot walk on from ${key} towards ${until}`);
    }
    await waitFor(`leaving ${key}`, async () => (await shownPage(session)) !== key, 60000);
  }
}
