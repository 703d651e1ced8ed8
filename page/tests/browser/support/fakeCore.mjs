// Stand-in for the native core, injected before any page script runs. It speaks the
// bridge wire format: JSON text in, an envelope as JSON text out, events via __quorel.receive.
// Must stay self-contained: the browser receives it as source text.
export function installFakeCore(config) {
  const commands = (config && config.commands) || {};
  const calls = [];
  const listening = new Set();
  const OPEN_URL = /^((mailto:\w+)|(tel:\w+)|(https?:\/\/\w+)).+/;
  const reply = (envelope) => Promise.resolve(JSON.stringify(envelope));

  window.__fakeCore = {
    calls,
    listening,
    opened: [],
    closed: false,
    /** Delivers an event the way the core does: only to names the page listens to. */
    emit(event, payload) {
      if (listening.has(event)) window.__quorel.receive([{ event, payload }]);
    },
  };

  window.webkit = {
    messageHandlers: {
      quorel: {
        postMessage(text) {
          if (typeof text !== 'string') return Promise.reject(new Error('message must be JSON text'));
          const msg = JSON.parse(text);
          calls.push(msg);
          switch (msg.op) {
            case 'invoke':
              if (Object.prototype.hasOwnProperty.call(commands, msg.cmd)) return reply(commands[msg.cmd]);
              return reply({ ok: false, error: `Unknown command: ${msg.cmd}` });
            case 'listen':
              listening.add(msg.event);
              return reply({ ok: true, value: null });
            case 'unlisten':
              listening.delete(msg.event);
              return reply({ ok: true, value: null });
            case 'open_url':
              if (!OPEN_URL.test(String(msg.url))) return reply({ ok: false, error: 'URL not allowed' });
              window.__fakeCore.opened.push(msg.url);
              return reply({ ok: true, value: null });
            case 'close_window':
              window.__fakeCore.closed = true;
              return reply({ ok: true, value: null });
            case 'window_info':
              return reply({ ok: true, value: { title: 'Quorel Studio', width: 800, height: 600 } });
            default:
              return reply({ ok: false, error: `Unknown op: ${msg.op}` });
          }
        },
      },
    },
  };
}
