// Prints the gzip size of the page's script and style sheet; fails above the budget.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { fileURLToPath } from 'node:url';

const BUDGET = 40 * 1024;
const assets = fileURLToPath(new URL('../dist/assets', import.meta.url));

const files = readdirSync(assets).filter((name) => /\.(js|css)$/.test(name));
if (files.length === 0) {
  console.error('no JS or CSS in dist/assets: run the build first');
  process.exit(1);
}
let total = 0;
for (const name of files.sort()) {
  const size = gzipSync(readFileSync(join(assets, name)), { level: 9 }).length;
  total += size;
  console.log(`${name.padEnd(24)} ${(size / 1024).toFixed(2)} KiB gzip`);
}
console.log(`total JS+CSS             ${(total / 1024).toFixed(2)} KiB gzip (budget ${BUDGET / 1024} KiB)`);
if (total > BUDGET) {
  console.error('page bundle is over budget');
  process.exit(1);
}
