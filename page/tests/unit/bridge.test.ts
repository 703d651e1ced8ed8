import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Bridge = typeof import('../../src/bridge');
type Reply = (message: Record<string, unknown>) => unknown;

let bridge: Bridge;
let sent: Record<string, unknown>[];

/** Installs a core stand-in that answers every posted text through `reply`. */
function fakeCore(reply: Reply = () => JSON.stringify({ ok: true, value: null })) {
  sent = [];
  window.webkit = {
    messageHandlers: {
      quorel: {
        postMessage: async (text: string) => {
          expect(typeof text).toBe('string');
          const message = JSON.parse(text);
          sent.push(message);
          return reply(message);
        },
      },
    },
  };
}

const ok = (value: unknown) => JSON.stringify({ ok: true, value });
const fail = (error: unknown) => JSON.stringify({ ok: false, error });
const receive = (batch: unknown) => window.__quorel!.receive(batch);
const ops = () => sent.map((m) => `${m.op}:${m.event ?? m.cmd ?? m.url ?? ''}`);

beforeEach(async () => {
  vi.resetModules();
  delete window.webkit;
  delete window.__quorel;
  bridge = await import('../../src/bridge');
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe('invokeCommand', () => {
  it('posts the invoke op as JSON text and resolves with the value', async () => {
    fakeCore((m) => ok({ echo: m.args, qs_version: '2.1.0' }));
    await expect(bridge.invokeCommand('get_version_info')).resolves.toEqual({ echo: {}, qs_version: '2.1.0' });
    await bridge.invokeCommand('start_installer_download', { includeInstaller: true, includeCcx: false });
    expect(sent).toEqual([
      { op: 'invoke', cmd: 'get_version_info', args: {} },
      { op: 'invoke', cmd: 'start_installer_download', args: { includeInstaller: true, includeCcx: false } },
    ]);
  });

  it('resolves null for an ok envelope without a value', async () => {
    fakeCore(() => JSON.stringify({ ok: true }));
    await expect(bridge.invokeCommand('run_installer')).resolves.toBeNull();
  });

  it('rejects with exactly the error the core sent', async () => {
    const message = 'Download error: HTTP 404 Not Found from https://downloads.quorel.example/x.pkg';
    fakeCore(() => fail(message));
    await expect(bridge.invokeCommand('start_installer_download')).rejects.toBe(message);
  });

  it.each<[string, () => void, RegExp]>([
    ['no window.webkit', () => {}, /window\.webkit\.messageHandlers\.quorel is missing/],
    ['no quorel handler', () => { window.webkit = { messageHandlers: {} }; }, /is missing/],
    ['a reply that is not JSON', () => fakeCore(() => '<html>'), /not valid JSON/],
    ['a reply that is not text', () => fakeCore(() => ({ ok: true, value: 1 })), /not JSON text/],
    ['an envelope without ok', () => fakeCore(() => JSON.stringify({ value: 1 })), /without an ok member/],
    ['a refused post', () => fakeCore(() => { throw new Error('not allowed from this frame'); }), /refused the call: not allowed from this frame/],
  ])('rejects with a clear message text on %s', async (_name, setup, expected) => {
    setup();
    const outcome = await bridge.invokeCommand('get_platform_info').then(
      () => 'resolved',
      (reason: unknown) => reason,
    );
    expect(typeof outcome).toBe('string');
    expect(outcome).toMatch(expected);
  });
});

describe('listenEvent', () => {
  it('sends listen for the first listener of a name and unlisten after the last', async () => {
    fakeCore();
    const offA = await bridge.listenEvent('download-progress', () => {});
    const offB = await bridge.listenEvent('download-progress', () => {});
    const offC = await bridge.listenEvent('download-complete', () => {});
    expect(ops()).toEqual(['listen:download-progress', 'listen:download-complete']);

    offA();
    offA(); // a second call must not count as another listener going away
    expect(ops()).toHaveLength(2);
    offB();
    offC();
    await Promise.resolve();
    expect(ops().slice(2)).toEqual(['unlisten:download-progress', 'unlisten:download-complete']);

    await bridge.listenEvent('download-progress', () => {});
    expect(ops().at(-1)).toBe('listen:download-progress');
  });

  it('shares one listen op between subscriptions made while it is in flight', async () => {
    fakeCore();
    const both = await Promise.all([
      bridge.listenEvent('installer-log', () => {}),
      bridge.listenEvent('installer-log', () => {}),
    ]);
    expect(ops()).toEqual(['listen:installer-log']);
    both.forEach((off) => off());
    expect(ops()).toEqual(['listen:installer-log', 'unlisten:installer-log']);
  });

  it('delivers each batch in order to the listeners of each name until they unsubscribe', async () => {
    fakeCore();
    const seen: string[] = [];
    const offA = await bridge.listenEvent<number>('download-progress', (e) => seen.push(`a:${e.event}:${e.payload}`));
    await bridge.listenEvent<number>('download-progress', (e) => seen.push(`b:${e.payload}`));
    await bridge.listenEvent<string>('download-error', (e) => seen.push(`err:${e.payload}`));

    receive([
      { event: 'download-progress', payload: 1 },
      { event: 'download-error', payload: 'HTTP error: 500' },
      { event: 'ccx-install-progress', payload: 'nobody listens' },
      { event: 'download-progress', payload: 2 },
    ]);
    offA();
    receive([{ event: 'download-progress', payload: 3 }]);

    expect(seen).toEqual([
      'a:download-progress:1', 'b:1', 'err:HTTP error: 500', 'a:download-progress:2', 'b:2', 'b:3',
    ]);
  });

  it('keeps delivering when a handler throws, and ignores malformed batches', async () => {
    fakeCore();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const seen: unknown[] = [];
    await bridge.listenEvent('download-verifying', () => {
      throw new Error('handler bug');
    });
    await bridge.listenEvent('download-verifying', (e) => seen.push(e.payload));

    receive({ event: 'download-verifying' });
    receive([null, 7, { payload: 'no name' }, { event: 'download-verifying', payload: null }]);

    expect(seen).toEqual([null]);
    expect(errors).toHaveBeenCalledTimes(1);
  });

  it('resolves with a no-op when the subscription fails, and tries again next time', async () => {
    let refuse = true;
    fakeCore((m) => (m.op === 'listen' && refuse ? fail('unknown event') : ok(null)));
    const handler = vi.fn();
    const off = await bridge.listenEvent('download-complete', handler);
    receive([{ event: 'download-complete', payload: null }]);
    expect(handler).not.toHaveBeenCalled();
    off();
    expect(ops()).toEqual(['listen:download-complete']); // no unlisten for a subscription that never was

    refuse = false;
    await bridge.listenEvent('download-complete', handler);
    receive([{ event: 'download-complete', payload: null }]);
    expect(handler).toHaveBeenCalledTimes(1);
  });

  it.each<[string, () => void]>([
    ['the bridge is absent', () => {}],
    ['the post is refused', () => fakeCore(() => { throw new Error('denied'); })],
    ['the reply is garbage', () => fakeCore(() => 'garbage')],
  ])('never rejects when %s', async (_name, setup) => {
    setup();
    const off = await bridge.listenEvent('download-progress', () => {});
    expect(typeof off).toBe('function');
    expect(() => off()).not.toThrow();
  });

  it('subscribeEvent rejects with the failure and registers nothing', async () => {
    fakeCore((m) => (m.op === 'listen' ? fail('unknown event') : ok(null)));
    const handler = vi.fn();
    await expect(bridge.subscribeEvent('download-complete', handler)).rejects.toBe('unknown event');
    receive([{ event: 'download-complete', payload: null }]);
    expect(handler).not.toHaveBeenCalled();
    delete window.webkit;
    await expect(bridge.subscribeEvent('download-complete', handler)).rejects.toMatch(/not reachable/);
  });

  it('swallows a failed unlisten', async () => {
    fakeCore((m) => (m.op === 'unlisten' ? fail('gone') : ok(null)));
    const off = await bridge.listenEvent('installer-progress', () => {});
    off();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(ops()).toEqual(['listen:installer-progress', 'unlisten:installer-progress']);
  });
});

describe('closeWindow, openExternal and reportPageShown', () => {
  it('send their ops', async () => {
    fakeCore();
    await bridge.closeWindow();
    await bridge.openExternal('https://www.quorel.example/contact/technical-support/');
    await bridge.reportPageShown('license');
    expect(sent).toEqual([
      { op: 'close_window' },
      { op: 'open_url', url: 'https://www.quorel.example/contact/technical-support/' },
      { op: 'page_shown', page: 'license' },
    ]);
  });

  it.each<[string, () => void]>([
    ['an error envelope', () => fakeCore(() => fail('URL not allowed'))],
    ['a refused post', () => fakeCore(() => { throw new Error('denied'); })],
    ['a missing bridge', () => {}],
  ])('swallow %s', async (_name, setup) => {
    setup();
    await expect(bridge.closeWindow()).resolves.toBeUndefined();
    await expect(bridge.openExternal('javascript:alert(1)')).resolves.toBeUndefined();
    await expect(bridge.reportPageShown('welcome')).resolves.toBeUndefined();
  });
});
