// The loopback HTTPS stand-in for the object-storage host
// (tests/support/storage_server.py), driven from node: start it, route paths
// to directives, stop it.

import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { once } from 'node:events';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const SCRIPT = join(dirname(fileURLToPath(import.meta.url)), '..', 'support', 'storage_server.py');

export async function startStorage(dir) {
  const server = spawn('/usr/bin/python3', [SCRIPT, dir], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: server.stdout })[Symbol.asyncIterator]();
  const next = async () => {
    const { value, done } = await lines.next();
    if (done) throw new Error('the storage stand-in ended');
    return JSON.parse(value);
  };
  const ready = await next();
  // One command at a time: each is answered by one line.
  let queue = Promise.resolve();
  const command = (message) => {
    const answer = queue.then(async () => {
      server.stdin.write(`${JSON.stringify(message)}\n`);
      return next();
    });
    queue = answer.catch(() => {});
    return answer;
  };
  return {
    baseUrl: `https://127.0.0.1:${ready.ports.good}`,
    ca: ready.ca,
    route: (name, ...responses) => command({ op: 'route', path: `/Version+Files/${name}`, responses }),
    log: () => command({ op: 'log' }),
    release: (gate) => command({ op: 'release', gate }),
    async stop() {
      server.stdin.end();
      if (server.exitCode === null) await once(server, 'exit');
    },
  };
}
