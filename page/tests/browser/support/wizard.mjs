// Drives the wizard through its pages the way a user would, for tests that start further in.
export const ORDER = ['welcome', 'license', 'questionnaire', 'configuration', 'location', 'installing', 'complete'];

export const shownPage = (page) => page.locator('[data-page]').first().getAttribute('data-page');

/**
 * Waits until page `key` shows and holds focus: on its heading, or on a control it focused
 * itself. After a page change that is where the next key press starts.
 */
export async function waitForPage(page, key) {
  await page.waitForFunction((k) => Boolean(document.activeElement?.closest(`[data-page="${k}"]`)), key);
}

/**
 * Walks from the page on show to `target`. `role` is the persona label to pick; `extension`
 * false unticks the Premiere Pro extension on the configuration page.
 */
export async function walkTo(page, target, { role = 'Composer', extension = true } = {}) {
  const button = (name) => page.getByRole('button', { name, exact: true });
  for (let key = await shownPage(page); key !== target; key = await shownPage(page)) {
    switch (key) {
      case 'welcome':
        await button('Get Started').click();
        break;
      case 'license':
        await page.getByRole('checkbox', { name: 'I have read and agree to the Quorel Studio License Agreement' }).check();
        await button('Continue').click();
        break;
      case 'questionnaire':
        await button(role).click();
        await button('Continue').click();
        break;
      case 'configuration':
        if (!extension) await page.getByRole('checkbox', { name: 'Premiere Pro Extension' }).uncheck();
        await button('Continue').click();
        break;
      case 'location':
        await button('Install').click();
        break;
      case 'installing':
        // The page moves on by itself once the installation completes.
        await page.locator('[data-page="complete"]').waitFor({ timeout: 15_000 });
        break;
      default:
        throw new Error(`cannot walk on from ${key} to ${target}`);
    }
    // Moved on, and the next page holds focus as after every page change.
    await page.waitForFunction(
      (k) => !document.querySelector(`[data-page="${k}"]`) && Boolean(document.activeElement?.closest('[data-page]')),
      key,
    );
  }
}

/** Calls the page made to the fake core, in order; `op` filters. */
export const coreCalls = (page, op) =>
  page.evaluate((o) => window.__fakeCore.calls.filter((c) => !o || c.op === o), op);

export const invoked = (page, name) => page.evaluate((n) => window.__fakeCore.invoked(n), name);

export const emit = (page, event, payload = null) =>
  page.evaluate(([e, p]) => window.__fakeCore.emit(e, p), [event, payload]);

export const answer = (page, name, envelope) =>
  page.evaluate(([n, e]) => window.__fakeCore.answer(n, e), [name, envelope]);

/**
 * Waits until every reply the page asked for (held ones aside) and every scripted event has
 * reached it. The page deals with a reply within the task it arrives in, so once this holds,
 * whatever it does about them (or refrains from doing) has happened.
 */
export const coreQuiet = (page) => page.waitForFunction(() => window.__fakeCore.quiet());

/** Waits until a held command has been called and is waiting for its answer. */
export const waitForHeld = (page, name, count = 1) =>
  page.waitForFunction(([n, c]) => window.__fakeCore.waiting(n) >= c, [name, count]);
