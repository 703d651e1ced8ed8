import { BRIDGE_UNAVAILABLE, bridgeAvailable, send } from './channel';

export interface CoreEvent<P = unknown> {
  event: string;
  payload: P;
}

export type EventHandler<P = unknown> = (event: CoreEvent<P>) => void;
export type Unsubscribe = () => void;

interface Entry {
  handler: EventHandler<any>;
}

// Page-wide registry: the core delivers each event name once, the page fans it out.
const listeners = new Map<string, Set<Entry>>();
// One listen op per event name, shared by listeners that subscribe while it is in flight.
const subscriptions = new Map<string, Promise<unknown>>();

const noop: Unsubscribe = () => {};

function deliver(batch: unknown): void {
  if (!Array.isArray(batch)) return;
  for (const item of batch) {
    if (item === null || typeof item !== 'object') continue;
    const { event, payload } = item as { event?: unknown; payload?: unknown };
    if (typeof event !== 'string') continue;
    const entries = listeners.get(event);
    if (!entries) continue;
    // A handler may unsubscribe others; deliver to the set as it was when the event arrived.
    for (const entry of [...entries]) {
      try {
        entry.handler({ event, payload });
      } catch (error) {
        console.error(`Handler for ${event} failed:`, error);
      }
    }
  }
}

/** Installs the function the core calls with event batches; safe to call repeatedly. */
export function installEventReceiver(): void {
  if (typeof window === 'undefined') return;
  const target = (window.__quorel ??= { receive: deliver });
  target.receive = deliver;
}

function removeEntry(name: string, entry: Entry): boolean {
  const entries = listeners.get(name);
  if (!entries) return false;
  entries.delete(entry);
  if (entries.size > 0) return false;
  listeners.delete(name);
  subscriptions.delete(name);
  return true;
}

/**
 * Subscribes to a core event; rejects when the subscription cannot be made. For callers that
 * must know, such as a chain of subscriptions that stops at the first failure.
 */
export async function subscribeEvent<P = unknown>(
  name: string,
  handler: EventHandler<P>,
): Promise<Unsubscribe> {
  if (!bridgeAvailable()) throw BRIDGE_UNAVAILABLE;
  installEventReceiver();

  const entry: Entry = { handler };
  let entries = listeners.get(name);
  if (!entries) {
    entries = new Set();
    listeners.set(name, entries);
  }
  entries.add(entry);

  let subscription = subscriptions.get(name);
  if (!subscription) {
    const pending = send({ op: 'listen', event: name });
    subscription = pending;
    subscriptions.set(name, pending);
    // A failed listen must not be reused by later subscribers.
    pending.catch(() => {
      if (subscriptions.get(name) === pending) subscriptions.delete(name);
    });
  }

  try {
    await subscription;
  } catch (reason) {
    removeEntry(name, entry);
    throw reason;
  }

  let active = true;
  return () => {
    if (!active) return;
    active = false;
    if (removeEntry(name, entry)) {
      send({ op: 'unlisten', event: name }).catch(() => {});
    }
  };
}

/** Subscribes to a core event. Never rejects: a failed subscription yields a no-op unsubscribe. */
export async function listenEvent<P = unknown>(
  name: string,
  handler: EventHandler<P>,
): Promise<Unsubscribe> {
  try {
    return await subscribeEvent(name, handler);
  } catch {
    return noop;
  }
}
