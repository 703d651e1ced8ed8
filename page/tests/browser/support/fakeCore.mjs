// Stand-in for the native core, injected before any page script runs. It speaks the
// bridge wire format: JSON text in, an envelope as JSON text out, events via __quorel.receive.
// Must stay self-contained: the browser receives it as source text.
//
// config.commands maps a command name to a scripted reply, or to a list of them (one per call,
// the last one repeating). A reply is an envelope ({ ok: true, value } or { ok: false, error })
// with optional extras:
//   delay: ms before answering
//   hold: true          answered only when the test calls __fakeCore.answer(name, envelope)
//   before: [[event, payload], ...]   emitted before the answer
//   after: [[event, payload, delayMs?], ...]   emitted after the answer, in order
// A command without a script is refused like an unknown one.
// config.failListen lists event names whose listen op is refused; config.listenDelay maps
// event names to ms before their listen op is answered.
// Every call is recorded with `at` (when posted) and `answeredAt` (when its reply left).
// quiet() tells when every call but the held ones has its reply and every scripted event is out.
export function installFakeCore(config) {
  const commands = Object.assign({}, (config && config.commands) || {});
  const failListen = new Set((config && config.failListen) || []);
  const listenDelay = (config && config.listenDelay) || {};
  const calls = [];
  const listening = new Set();
  const callCount = {};
  const held = {};
  const heldCalls = new Set();
  let playing = 0;
  const OPEN_URL = /^((mailto:\w+)|(tel:\w+)|(https?:\/\/\w+)).+/;
  const text = (envelope) => JSON.stringify({ ok: envelope.ok, value: envelope.value, error: envelope.error });
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  function emit(event, payload) {
    if (listening.has(event)) window.__quorel.receive([{ event, payload }]);
  }

  async function play(events) {
    for (const [event, payload, wait] of events || []) {
      if (wait) await sleep(wait);
      emit(event, payload);
    }
  }

  function scriptFor(name) {
    const script = commands[name];
    if (!Array.isArray(script)) return script;
    const n = callCount[name] || 0;
    return script[Math.min(n, script.length - 1)];
  }

  async function invoke(name, record) {
    const script = scriptFor(name);
    callCount[name] = (callCount[name] || 0) + 1;
    if (!script) return text({ ok: false, error: `command ${name} not found` });
    await play(script.before);
    if (script.delay) await sleep(script.delay);
    let envelope = script;
    if (script.hold) {
      heldCalls.add(record);
      envelope = await new Promise((resolve) => (held[name] = held[name] || []).push(resolve));
      heldCalls.delete(record);
    }
    // Events that follow the answer reach the page after its promise has settled.
    if (script.after) {
      playing += 1;
      setTimeout(() => play(script.after).finally(() => (playing -= 1)), 0);
    }
    return text(envelope);
  }

  window.__fakeCore = {
    calls,
    listening,
    opened: [],
    closed: false,
    /** Delivers an event the way the core does: only to names the page listens to. */
    emit,
    /** Replaces the script of one command from now on. */
    script(name, reply) {
      commands[name] = reply;
      callCount[name] = 0;
    },
    /** Answers the oldest held call of a command; resolves false when none is waiting. */
    answer(name, envelope = { ok: true, value: null }) {
      const waiting = held[name] || [];
      const next = waiting.shift();
      if (next) next(envelope);
      return Boolean(next);
    },
    waiting(name) {
      return (held[name] || []).length;
    },
    /** True when nothing the page asked for is still on its way, held calls aside. */
    quiet() {
      return playing === 0 && calls.every((c) => c.answeredAt !== undefined || heldCalls.has(c));
    },
    invoked(name) {
      return calls.filter((c) => c.op === 'invoke' && c.cmd === name).map((c) => c.args);
    },
  };

  window.webkit = {
    messageHandlers: {
      quorel: {
        postMessage(message) {
          if (typeof message !== 'string') return Promise.reject(new Error('message must be JSON text'));
          const msg = JSON.parse(message);
          const record = { ...msg, at: performance.now() };
          calls.push(record);
          const answered = (value) => {
            record.answeredAt = performance.now();
            return value;
          };
          const reply = (envelope) => Promise.resolve(answered(text(envelope)));
          switch (msg.op) {
            case 'invoke':
              return invoke(msg.cmd, record).then(answered);
            case 'listen':
              if (failListen.has(msg.event)) return reply({ ok: false, error: `cannot listen to ${msg.event}` });
              return sleep(listenDelay[msg.event] || 0).then(() => {
                listening.add(msg.event);
                return reply({ ok: true, value: null });
              });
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
            case 'page_shown':
              return reply({ ok: true, value: null });
            case 'window_info':
              return reply({ ok: true, value: { title: 'Quorel Studio', width: 800, height: 600 } });
            default:
              return reply({ ok: false, error: `operation \`${msg.op}\` is not allowed` });
          }
        },
      },
    },
  };
}
