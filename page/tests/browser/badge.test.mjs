import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, servedBuild, transitionsDone } from './support/browser.mjs';
import { GIB, MIB, ok, progress } from './support/core.mjs';
import { coreCalls, emit, invoked, walkTo } from './support/wizard.mjs';

const suite = servedBuild();
const SUPERVISED = [
  'download-progress', 'download-complete', 'download-verifying', 'download-error', 'ccx-download-error',
  'download-retrying',
];
// A start that sends no events, so each test plays the download itself.
const QUIET_START = { start_installer_download: ok(null) };

/** What the corner badge draws, or null when it is absent. */
function badgeView(page) {
  return page.evaluate(() => {
    const badge = document.querySelector('.download-badge');
    if (!badge) return null;
    const ring = badge.querySelector('[role="img"]');
    const arc = badge.querySelector('.ring__arc');
    const r = Number(arc.getAttribute('r'));
    const box = ring.getBoundingClientRect();
    return {
      label: ring.getAttribute('aria-label'),
      centre: badge.querySelector('.ring__text')?.textContent ?? null,
      check: Boolean(badge.querySelector('.ring__check')),
      arcColour: getComputedStyle(arc).stroke,
      filled: 1 - Number(arc.getAttribute('stroke-dashoffset')) / (2 * Math.PI * r),
      tooltip: badge.querySelector('[role="tooltip"]')?.textContent ?? null,
      box: { right: innerWidth - box.right, bottom: innerHeight - box.bottom, width: box.width, height: box.height },
    };
  });
}

describe('download supervisor', () => {
  it('subscribes to the six download events in order, then starts the download once', async () => {
    const { page, context } = await openPage(suite.browser, suite.server.url);
    try {
      await page.waitForFunction(() => window.__fakeCore.invoked('start_installer_download').length > 0);
      const calls = await coreCalls(page);
      const firstStart = calls.findIndex((c) => c.cmd === 'start_installer_download');
      const listens = calls.slice(0, firstStart).filter((c) => c.op === 'listen').map((c) => c.event);
      assert.deepEqual(listens, SUPERVISED);
      assert.ok(calls[firstStart].at >= calls.find((c) => c.event === 'download-retrying').answeredAt);
      assert.deepEqual(calls[firstStart].args, { includeInstaller: true, includeCcx: false });

      // Moving around the wizard (without the extension) never starts it again.
      await walkTo(page, 'location', { extension: false });
      await page.getByRole('button', { name: 'Go back' }).click();
      await page.getByRole('button', { name: 'Go back' }).click();
      assert.equal((await invoked(page, 'start_installer_download')).length, 1);
    } finally {
      await context.close();
    }
  });

  it('stops subscribing at the first failure, yet still starts the download and follows progress', async () => {
    const { page, context } = await openPage(suite.browser, suite.server.url, {
      commands: QUIET_START,
      failListen: ['download-complete'],
    });
    try {
      await page.waitForFunction(() => window.__fakeCore.invoked('start_installer_download').length === 1);
      const listens = (await coreCalls(page, 'listen')).map((c) => c.event);
      assert.deepEqual(listens, ['download-progress', 'download-complete']);
      await emit(page, 'download-progress', progress(512 * MIB, 2 * GIB));
      assert.equal((await badgeView(page))?.label, 'Download progress: 25%');
    } finally {
      await context.close();
    }
  });
});

describe('download badge', () => {
  it('appears with the first progress, shows bytes on hover, and after completion stays only on welcome', async () => {
    const { page, context } = await openPage(suite.browser, suite.server.url, { commands: QUIET_START });
    try {
      await page.waitForFunction(() => window.__fakeCore.listening.has('ccx-download-error'));
      assert.equal(await badgeView(page), null, 'no badge before any progress');

      await emit(page, 'download-progress', progress(512 * MIB, 2 * GIB, 3 * MIB));
      await transitionsDone(page);
      let view = await badgeView(page);
      assert.equal(view.label, 'Download progress: 25%');
      assert.equal(view.centre, '25%');
      assert.equal(view.check, false);
      assert.equal(view.arcColour, 'rgb(55, 108, 245)');
      assert.ok(Math.abs(view.filled - 0.25) < 1e-6);
      assert.deepEqual(view.box, { right: 24, bottom: 48, width: 44, height: 44 });

      const tooltip = page.getByRole('tooltip');
      assert.equal(await tooltip.isVisible(), false);
      await page.locator('.download-badge [role="img"]').hover();
      assert.equal(await tooltip.textContent(), '512 MB / 2.0 GB');
      assert.equal(await tooltip.isVisible(), true);
      const [tip, ring] = await Promise.all([tooltip.boundingBox(), page.locator('.download-badge [role="img"]').boundingBox()]);
      assert.equal(Math.round(ring.y + ring.height - (tip.y + tip.height)), 44 + 8, 'tooltip bottom s + 8 px above');
      assert.equal(Math.round(tip.x + tip.width), Math.round(ring.x + ring.width), 'aligned to the right edge');

      await walkTo(page, 'license');
      assert.equal((await badgeView(page))?.centre, '25%', 'still shown on the licence page');
      await emit(page, 'download-verifying');
      assert.equal((await badgeView(page))?.centre, '25%', 'verifying keeps the last percentage');
      await emit(page, 'download-complete');
      assert.equal(await badgeView(page), null, 'gone from the licence page once ready');

      await page.getByRole('button', { name: 'Go back' }).click();
      await transitionsDone(page);
      view = await badgeView(page);
      assert.equal(view.check, true);
      assert.equal(view.centre, null);
      assert.equal(view.arcColour, 'rgb(74, 222, 128)');
      assert.equal(view.filled, 1);
      assert.equal(view.tooltip, 'Quorel Studio ready to install');
    } finally {
      await context.close();
    }
  });

  it('says when the core waits to retry, keeping its last percentage, until bytes flow again', async () => {
    const { page, context } = await openPage(suite.browser, suite.server.url, { commands: QUIET_START });
    try {
      await page.waitForFunction(() => window.__fakeCore.listening.has('download-retrying'));
      const note = () => page.evaluate(() => document.querySelector('.download-badge__note')?.textContent ?? null);

      // A wait before any byte: an empty ring with the note.
      await emit(page, 'download-retrying', {
        attempt: 2,
        delay_ms: 3000,
        reason: 'HTTP error: Connection refused',
        cause: 'unreachable',
        host: 'storage.example',
      });
      assert.equal(await note(), 'Cannot reach storage.example \u2014 retrying in 3 s');
      assert.equal((await badgeView(page)).centre, '0%');

      await emit(page, 'download-progress', progress(512 * MIB, 2 * GIB, 3 * MIB));
      assert.equal(await note(), null, 'gone once bytes flow');
      await emit(page, 'download-retrying', {
        attempt: 2,
        delay_ms: 8000,
        reason: 'Download error: Recv failure',
        cause: 'connection-lost',
        host: 'storage.example',
      });
      assert.equal(await note(), 'Connection lost \u2014 retrying in 8 s');
      let view = await badgeView(page);
      assert.equal(view.centre, '25%', 'the last percentage stays');
      assert.equal(view.tooltip, 'Connection lost \u2014 retrying in 8 s');
      await page.waitForFunction(() => document.querySelector('.download-badge__note')?.textContent.endsWith('in 7 s'));

      await emit(page, 'download-progress', progress(1024 * MIB, 2 * GIB, 3 * MIB));
      assert.equal(await note(), null);
      view = await badgeView(page);
      assert.equal(view.centre, '50%');
      assert.equal(view.tooltip, '1024 MB / 2.0 GB');
    } finally {
      await context.close();
    }
  });

  it('clamps the percentage it draws and announces', async () => {
    const { page, context } = await openPage(suite.browser, suite.server.url, { commands: QUIET_START });
    try {
      await page.waitForFunction(() => window.__fakeCore.listening.has('download-progress'));
      const cases = [
        [150, '100%', 1],
        [-5, '0%', 0],
        [33.4, '33%', 0.334],
        [null, '0%', 0],
      ];
      for (const [percent, text, filled] of cases) {
        await emit(page, 'download-progress', { total_bytes: 100, downloaded_bytes: 50, percent, speed_bps: 0 });
        const view = await badgeView(page);
        assert.equal(view.centre, text, `centre for ${percent}`);
        assert.equal(view.label, `Download progress: ${text}`);
        assert.ok(Math.abs(view.filled - filled) < 1e-6, `arc for ${percent}`);
      }
    } finally {
      await context.close();
    }
  });
});
