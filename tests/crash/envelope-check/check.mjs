// node check.mjs CRASH_CHILD
//
// Runs the crash test program against a loopback receiver, once sending an
// error report and once crashing five calls deep, and checks every envelope
// it sent with the protocol's reference parser (parseEnvelope of
// @sentry/core): headers, item lengths, the event's required fields, the
// stack and its images (symbolicated with the debug file), breadcrumbs, and
// that no report holds the home folder or the host name.
import { parseEnvelope } from '@sentry/core';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { hostname, tmpdir } from 'node:os';
import { dirname, join } from 'node:path';

const child = process.argv[2];
assert.ok(child, 'usage: node check.mjs CRASH_CHILD');
// The home folder holds the test program, so the image paths quote it too.
const home = dirname(child);
const host = hostname();

const received = [];
const server = createServer((request, response) => {
  const chunks = [];
  request.on('data', (chunk) => chunks.push(chunk));
  request.on('end', () => {
    received.push({ target: request.url, body: Buffer.concat(chunks) });
    response.writeHead(200, { 'content-type': 'application/json' });
    response.end('{}');
  });
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const endpoint = `http://feedc0de@127.0.0.1:${server.address().port}/77`;
const crashDir = mkdtempSync(join(tmpdir(), 'qs-envelope-check-'));

function run(mode) {
  return new Promise((resolve, reject) => {
    const env = { ...process.env, HOME: home, SENTRY_ENVIRONMENT: 'envelope-check', ASAN_OPTIONS: 'disable_coredump=1' };
    const proc = spawn(child, [mode, endpoint, crashDir], { env, stdio: 'inherit' });
    const timer = setTimeout(() => proc.kill('SIGKILL'), 30_000);
    proc.on('error', reject);
    proc.on('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal });
    });
  });
}

// A whole word in any letter case: the host name may be short.
function mentions(text, word) {
  const escaped = word.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  return new RegExp(`(^|[^A-Za-z0-9-])${escaped}($|[^A-Za-z0-9-])`, 'i').test(text);
}

function checkEnvelope(body, expectedLevel) {
  const text = body.toString('utf8');
  assert.ok(!text.includes(home), 'no report holds the home folder');
  if (host && host !== 'localhost') assert.ok(!mentions(text, host), `no report holds the host name ${host}`);

  const [headers, items] = parseEnvelope(body);
  assert.match(headers.event_id, /^[0-9a-f]{32}$/);
  assert.equal(headers.dsn, endpoint);
  assert.ok(!Number.isNaN(Date.parse(headers.sent_at)), 'sent_at is a date');
  assert.equal(items.length, 1, 'one item per envelope');
  const [itemHeader, payload] = items[0];
  assert.equal(itemHeader.type, 'event');
  // The reference parser cut the payload at the declared length: it must be
  // exactly the event's JSON, followed by the envelope's last newline.
  assert.ok(payload instanceof Uint8Array, 'a payload with a length is read as bytes');
  const lines = text.split('\n');
  assert.equal(lines.length, 4, 'header, item header, payload, final newline');
  assert.equal(itemHeader.length, Buffer.byteLength(lines[2], 'utf8'), 'item length is the payload length');
  const event = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(payload));

  assert.equal(event.event_id, headers.event_id);
  assert.ok(!Number.isNaN(Date.parse(event.timestamp)), 'timestamp is a date');
  assert.equal(event.platform, 'native');
  assert.equal(event.level, expectedLevel);
  assert.equal(event.release, 'qs-mini-installer@1.0.3');
  assert.equal(event.environment, 'envelope-check');
  assert.equal(event.sdk.name, 'qs-mini-installer');

  const crumbs = event.breadcrumbs?.values ?? [];
  const trail = crumbs.map((c) => `${c.category}:${c.message}`);
  assert.ok(trail.includes('page:welcome') && trail.includes('command:start_installer_download'), `breadcrumbs: ${trail}`);
  for (const c of crumbs) assert.ok(!Number.isNaN(Date.parse(c.timestamp)), 'breadcrumb timestamp is a date');
  assert.ok(trail.some((t) => t.startsWith('file:opened ~/Library/notes.txt on ')), 'the home folder is written as ~');
  return event;
}

function addr2line(debugFile, offsets) {
  const out = execFileSync('addr2line', ['-f', '-C', '-e', debugFile, ...offsets.map((o) => `0x${o.toString(16)}`)], {
    encoding: 'utf8',
  });
  return out.split('\n').filter((_, i) => i % 2 === 0).slice(0, offsets.length);
}

function checkStack(event) {
  const exception = event.exception.values[0];
  assert.equal(exception.type, 'SIGSEGV');
  assert.equal(exception.mechanism.handled, false);
  const frames = exception.stacktrace.frames;
  assert.ok(frames.length >= 5, `at least 5 frames, got ${frames.length}`);
  const images = event.debug_meta.images;
  const imageOf = (address) =>
    images.find((i) => address >= BigInt(i.image_addr) && address < BigInt(i.image_addr) + BigInt(i.image_size));
  for (const image of images) {
    assert.equal(image.type, 'elf');
    assert.match(image.debug_id, /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/);
    assert.match(image.code_id, /^[0-9a-f]{16,}$/);
  }

  // Outermost first: the fault is the last frame, its callers before it.
  const innermost = [...frames].reverse().slice(0, 5).map((f) => BigInt(f.instruction_addr));
  const image = imageOf(innermost[0]);
  assert.ok(image, 'the crashing frame lies inside a listed image');
  assert.ok(image.code_file.startsWith('~/') && image.code_file.endsWith('crash_child'), image.code_file);
  for (const address of innermost) assert.equal(imageOf(address), image, 'the nested calls lie in the same image');

  // The debug file is the one the build id names.
  const debugFile = `${child}.debug`;
  const notes = execFileSync('readelf', ['-n', debugFile], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  assert.ok(notes.includes(`Build ID: ${image.code_id}`), 'the debug file carries the image build id');
  const le = (hex) => hex.match(/../g).reverse().join('');
  const id = image.code_id;
  assert.equal(
    image.debug_id,
    `${le(id.slice(0, 8))}-${le(id.slice(8, 12))}-${le(id.slice(12, 16))}-${id.slice(16, 20)}-${id.slice(20, 32)}`,
  );

  // The fault's own address, then return addresses (one byte back lies in the call).
  const offsets = innermost.map((a, i) => a - BigInt(image.image_addr) - (i === 0 ? 0n : 1n));
  const names = addr2line(debugFile, offsets);
  assert.deepEqual(names, ['crash_in_nested_call', 'third_level', 'second_level', 'first_level', 'main'].map(
    (n, i) => (i < 4 ? `(anonymous namespace)::${n}(int)` : n),
  ));
}

let failed = false;
try {
  const error = await run('error');
  assert.equal(error.code, 0, 'the error run ends normally');
  assert.equal(received.length, 1, 'a repeated error is sent once');
  const errorEvent = checkEnvelope(received[0].body, 'error');
  assert.match(errorEvent.message.formatted, /^could not write: opened ~\/Library\/notes\.txt on smb:\/\/<host>\/Shared$/);
  assert.equal(errorEvent.extra.detail, 'opened ~/Library/notes.txt on smb://<host>/Shared');

  const fault = await run('fault');
  assert.equal(fault.signal, 'SIGSEGV', 'the crashed run still dies by its signal');
  assert.equal(received.length, 2, 'the crash is sent in the run that crashed');
  const fatalEvent = checkEnvelope(received[1].body, 'fatal');
  checkStack(fatalEvent);
  console.log(`envelope-check: ${received.length} envelopes accepted; fatal report ${received[1].body.length} bytes`);
} catch (e) {
  failed = true;
  console.error(e);
} finally {
  server.close();
  rmSync(crashDir, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
