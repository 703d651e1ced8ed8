// Checks run on a page in a given state: axe-core's accessibility rules, and that nothing
// spills out of the 800 x 600 window or out of its own box.
import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
let axeSource;

/** Serious and critical axe violations, as "rule: selector" lines. */
export async function axeViolations(page) {
  axeSource ??= await readFile(require.resolve('axe-core/axe.min.js'), 'utf8');
  // Evaluated through the debugging protocol, so the page's policy (no inline script) still holds.
  if (!(await page.evaluate(() => Boolean(window.axe)))) await page.evaluate(axeSource);
  const violations = await page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations.map((v) => ({ id: v.id, impact: v.impact, targets: v.nodes.map((n) => n.target.join(' ')) }));
  });
  return violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .flatMap((v) => v.targets.map((t) => `${v.id}: ${t}`));
}

/**
 * Layout faults: an element outside the window, text wider than its box, a box whose content
 * is cut off without a way to scroll to it, or a page taller than its area.
 */
export function layoutProblems(page) {
  return page.evaluate(() => {
    const problems = [];
    const name = (el) => el.tagName.toLowerCase() + (el.className && typeof el.className === 'string' ? '.' + el.className.split(' ').join('.') : '');
    const scrolls = (el) => ['auto', 'scroll'].includes(getComputedStyle(el).overflowY);
    const insideScroller = (el) => {
      for (let p = el.parentElement; p; p = p.parentElement) if (scrolls(p)) return true;
      return false;
    };
    for (const el of document.querySelectorAll('.shell *')) {
      if (el.closest('svg') && el.tagName !== 'svg') continue;
      const style = getComputedStyle(el);
      if (style.display === 'none' || style.visibility === 'hidden') continue;
      const r = el.getBoundingClientRect();
      if (r.width === 0 && r.height === 0) continue;
      if (!insideScroller(el) && (r.left < -0.5 || r.top < -0.5 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5)) {
        problems.push(`${name(el)} lies outside the window`);
      }
      if (el.scrollWidth > el.clientWidth + 1 && el.clientWidth > 0 && !['svg'].includes(el.tagName)) {
        problems.push(`${name(el)} is wider inside than its box`);
      }
      if (!scrolls(el) && style.overflowY !== 'visible' && el.scrollHeight > el.clientHeight + 1) {
        problems.push(`${name(el)} cuts off its content`);
      }
    }
    const area = document.querySelector('.page-area');
    if (area && area.scrollHeight > area.clientHeight + 1) problems.push('the page is taller than its area');
    return problems;
  });
}
