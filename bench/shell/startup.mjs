// Start-up benchmark of the window shell, run under Xvfb by the bench_shell
// target. For the installer (as shipped, and with variants of the web view's
// set-up) and for a bare GTK + WebKitGTK reference window measured in the
// same run, it prints:
//   - process start to the window's first appearance and to the page's
//     first paint, median of N runs;
//   - the proportional set size (PSS) of the program and all its processes
//     (web and network processes) once the page has painted;
//   - the size of the embedded page bundle.
// Goals, against the reference in the same run: the window on screen by 0.3 x
// the reference's first paint, the page painted by 0.8 x, PSS at most 0.75 x;
// and first paint at most 600 ms, PSS at most 180 MiB.
//
//   node startup.mjs --installer PATH --reference PATH --page PAGE_DIST [--runs 10]

import { spawn } from 'node:child_process';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { gzipSync } from 'node:zlib';
import { setTimeout as sleep } from 'node:timers/promises';
import { parseArgs } from 'node:util';

const { values: opts } = parseArgs({
  options: {
    installer: { type: 'string' },
    reference: { type: 'string' },
    page: { type: 'string' },
    runs: { type: 'string', default: '10' },
    settle: { type: 'string', default: '1500' },
  },
});
const RUNS = Number(opts.runs);
const SETTLE_MS = Number(opts.settle);
const GOAL_MS = 600;
const GOAL_PSS_MIB = 180;
const BUDGET_KIB = 40;
const GOAL_RATIOS = { shown: 0.3, paint: 0.8, pss: 0.75 };

function childrenOf() {
  const parents = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      // The command name may hold spaces; the ppid follows its closing parenthesis.
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!parents.has(ppid)) parents.set(ppid, []);
      parents.get(ppid).push(Number(name));
    } catch {
      // The process ended while we looked.
    }
  }
  return parents;
}

function processTree(pid) {
  const parents = childrenOf();
  const tree = [];
  const todo = [pid];
  while (todo.length) {
    const p = todo.pop();
    tree.push(p);
    todo.push(...(parents.get(p) ?? []));
  }
  return tree;
}

function pssKiB(pid) {
  try {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    return Number(/^Pss:\s+(\d+) kB/m.exec(rollup)?.[1] ?? 0);
  } catch {
    return 0;
  }
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

async function runOnce(executable, env) {
  const started = performance.now();
  const child = spawn(executable, [], { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'ignore'] });
  let output = '';
  let shown = NaN;
  const painted = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no first paint from ${executable} within 20 s`)), 20000);
    child.stdout.on('data', (data) => {
      output += data;
      if (Number.isNaN(shown) && output.includes('window shown')) shown = performance.now();
      if (output.includes('first paint')) {
        clearTimeout(timer);
        resolve(performance.now());
      }
    });
    child.on('exit', (code) => reject(new Error(`${executable} exited with ${code} before painting`)));
  });
  await sleep(SETTLE_MS);
  const tree = processTree(child.pid);
  const pss = tree.reduce((sum, pid) => sum + pssKiB(pid), 0);
  child.kill('SIGTERM');
  // The web processes end when their parent goes; wait so runs do not overlap.
  for (let i = 0; i < 100 && tree.some(alive); i++) await sleep(50);
  for (const pid of tree.filter(alive)) process.kill(pid, 'SIGKILL');
  return { ms: painted - started, shownMs: shown - started, pssMiB: pss / 1024, processes: tree.length };
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

function summary(label, runs) {
  const ms = runs.map((r) => r.ms);
  return {
    label,
    ms: median(ms),
    // The window's first appearance.
    shownMs: median(runs.map((r) => r.shownMs)),
    min: Math.min(...ms),
    max: Math.max(...ms),
    pss: median(runs.map((r) => r.pssMiB)),
    processes: runs[0].processes,
  };
}

function bundleSizes(dir) {
  const files = [];
  const walk = (d) => {
    for (const name of readdirSync(d)) {
      const path = join(d, name);
      if (statSync(path).isDirectory()) walk(path);
      else files.push(path);
    }
  };
  walk(dir);
  let raw = 0;
  let packed = 0;
  let scriptAndStyle = 0;
  for (const path of files) {
    const bytes = readFileSync(path);
    const gz = gzipSync(bytes, { level: 9 }).length;
    raw += bytes.length;
    packed += gz;
    if (/\.(js|css)$/.test(path)) scriptAndStyle += gz;
  }
  return { files: files.map((f) => relative(dir, f)), raw, packed, scriptAndStyle };
}

const base = { QS_REPORT_FIRST_PAINT: '1', GSETTINGS_BACKEND: 'memory' };
const variants = [
  ['installer as shipped (no GPU compositing or toolkit GL, no JIT, 1x background)', opts.installer, base],
  ['installer with the JIT', opts.installer, { ...base, JSC_useJIT: 'true', MALLOC_ARENA_MAX: '8' }],
  ['installer with GPU compositing', opts.installer, { ...base, QS_GPU_COMPOSITING: '1', WEBKIT_DISABLE_DMABUF_RENDERER: '0', GDK_GL: '' }],
  ['reference: bare WebKitGTK window', opts.reference, base],
];

console.log(`Window shell start-up, ${RUNS} runs each (median; min-max), PSS after ${SETTLE_MS} ms settling\n`);
// Round by round, every variant once per round: a machine whose load changes
// during the run then weighs on all of them alike, and the ratios hold.
for (const [, executable, env] of variants) await runOnce(executable, env); // warms the file cache; not counted
const runsOf = variants.map(() => []);
for (let i = 0; i < RUNS; i++) {
  for (const [v, [, executable, env]] of variants.entries()) runsOf[v].push(await runOnce(executable, env));
}
const results = [];
for (const [v, [label]] of variants.entries()) {
  const r = summary(label, runsOf[v]);
  results.push(r);
  console.log(
    `${label.padEnd(52)} window ${Number.isNaN(r.shownMs) ? '  n/a' : r.shownMs.toFixed(0).padStart(5)} ms,` +
      ` paint ${r.ms.toFixed(0).padStart(5)} ms (${r.min.toFixed(0)}-${r.max.toFixed(0)})` +
      `  PSS ${r.pss.toFixed(1).padStart(6)} MiB in ${r.processes} processes`,
  );
}

const shipped = results[0];
const reference = results[results.length - 1];
const ratio = (label, value, goal) =>
  console.log(`${label.padEnd(42)} ${value.toFixed(2)} x (goal <= ${goal} x: ${value <= goal ? 'met' : 'NOT met'})`);
console.log('');
ratio('window shown vs reference first paint:', shipped.shownMs / reference.ms, GOAL_RATIOS.shown);
ratio('first paint vs reference first paint:', shipped.ms / reference.ms, GOAL_RATIOS.paint);
ratio('PSS vs reference PSS:', shipped.pss / reference.pss, GOAL_RATIOS.pss);
console.log(`${'window shown vs reference window shown:'.padEnd(42)} ${(shipped.shownMs / reference.shownMs).toFixed(2)} x`);
console.log(
  `first paint vs goal:       ${(shipped.ms / GOAL_MS).toFixed(2)} x of ${GOAL_MS} ms (${shipped.ms <= GOAL_MS ? 'met' : 'NOT met'})`,
);
console.log(
  `PSS vs goal:               ${(shipped.pss / GOAL_PSS_MIB).toFixed(2)} x of ${GOAL_PSS_MIB} MiB (${shipped.pss <= GOAL_PSS_MIB ? 'met' : 'NOT met'})`,
);

const bundle = bundleSizes(opts.page);
const exeSize = statSync(opts.installer).size;
console.log('');
console.log(`page bundle: ${bundle.files.length} files, ${(bundle.raw / 1024).toFixed(1)} KiB, ` +
  `${(bundle.packed / 1024).toFixed(1)} KiB compressed in the executable`);
console.log(`page JS + CSS gzip: ${(bundle.scriptAndStyle / 1024).toFixed(2)} KiB ` +
  `(${(bundle.scriptAndStyle / 1024 / BUDGET_KIB).toFixed(2)} x of the ${BUDGET_KIB} KiB budget)`);
console.log(`executable: ${(exeSize / 1024 / 1024).toFixed(2)} MiB`);
