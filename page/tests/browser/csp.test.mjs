import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, servedBuild } from './support/browser.mjs';

const suite = servedBuild();

describe('page under its content-security policy', () => {
  it('loads every resource from its own origin without a violation', async () => {
    const { page, context, pageErrors } = await openPage(suite.browser, suite.server.url);
    try {
      const report = await page.evaluate(async () => {
        const background = getComputedStyle(document.querySelector('.welcome')).backgroundImage;
        const logo = document.querySelector('img.welcome__logo');
        return {
          violations: window.__cspViolations,
          styled: document.querySelectorAll('[style]').length,
          inlineScripts: [...document.scripts].filter((s) => !s.src).length,
          rendered: document.getElementById('root').childElementCount,
          font: document.fonts.check('16px Inter'),
          logoLoaded: logo.complete && logo.naturalWidth === 1182 && logo.naturalHeight === 75,
          background,
        };
      });
      assert.deepEqual(report.violations, []);
      assert.equal(report.styled, 0, 'no inline style attributes');
      assert.equal(report.inlineScripts, 0, 'no inline scripts');
      assert.equal(report.rendered, 1);
      assert.equal(report.font, true, 'substitute font loaded');
      assert.equal(report.logoLoaded, true, 'logo loaded at its natural size');
      assert.match(report.background, /welcome-background-1x\.png/);
      assert.deepEqual(pageErrors, []);

      const served = new Set(suite.server.requested);
      for (const path of ['/', '/assets/index.js', '/assets/index.css', '/assets/welcome-background-1x.png',
        '/assets/quorel-studio-logo.svg', '/assets/inter-latin-400-normal.woff2']) {
        assert.ok(served.has(path), `${path} was requested`);
      }
    } finally {
      await context.close();
    }
  });

  it('lets the page read its licence text from its own origin', async () => {
    const { page, context } = await openPage(suite.browser, suite.server.url);
    try {
      const text = await page.evaluate(async () => (await fetch('./license.txt')).text());
      assert.match(text, /^QUOREL STUDIO\nEND USER LICENSE AGREEMENT/);
      assert.deepEqual(await page.evaluate(() => window.__cspViolations), []);
    } finally {
      await context.close();
    }
  });

  it('really enforces the policy: an inline style attribute is reported', async () => {
    const { page, context } = await openPage(suite.browser, suite.server.url);
    try {
      await page.evaluate(() => {
        const probe = document.createElement('div');
        probe.setAttribute('style', 'color: red');
        document.body.appendChild(probe);
      });
      await page.waitForFunction(() => window.__cspViolations.length > 0);
      const violations = await page.evaluate(() => window.__cspViolations);
      assert.match(violations[0], /^style-src/);
    } finally {
      await context.close();
    }
  });
});
