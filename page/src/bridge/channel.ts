/** The one channel to the core: a JSON text out, a JSON envelope text back. */

export const BRIDGE_UNAVAILABLE =
  'Quorel core is not reachable: window.webkit.messageHandlers.quorel is missing';

export type BridgeMessage =
  | { op: 'invoke'; cmd: string; args: Record<string, unknown> }
  | { op: 'listen'; event: string }
  | { op: 'unlisten'; event: string }
  | { op: 'open_url'; url: string }
  | { op: 'close_window' }
  | { op: 'page_shown'; page: string }
  | { op: 'window_info' };

function messageHandler(): QuorelMessageHandler | undefined {
  return typeof window === 'undefined' ? undefined : window.webkit?.messageHandlers?.quorel;
}

export function bridgeAvailable(): boolean {
  return messageHandler() !== undefined;
}

function describe(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  return typeof reason === 'string' ? reason : String(reason);
}

/** Resolves with the envelope's value, rejects with exactly its error. */
export async function send(message: BridgeMessage): Promise<unknown> {
  const handler = messageHandler();
  if (!handler) throw BRIDGE_UNAVAILABLE;

  let reply: unknown;
  try {
    // The shell honours only calls that carry the token it gave this frame.
    const token = window.__quorelPageToken;
    reply = await handler.postMessage(JSON.stringify(token === undefined ? message : { ...message, token }));
  } catch (reason) {
    // The shell refused the message itself; WebKit hands that over as an Error.
    throw `Quorel core refused the call: ${describe(reason)}`;
  }

  if (typeof reply !== 'string') throw 'Quorel core sent a reply that is not JSON text';
  let envelope: unknown;
  try {
    envelope = JSON.parse(reply);
  } catch {
    throw 'Quorel core sent a reply that is not valid JSON';
  }
  if (envelope !== null && typeof envelope === 'object') {
    const { ok } = envelope as { ok?: unknown };
    if (ok === true) return (envelope as { value?: unknown }).value ?? null;
    if (ok === false) throw (envelope as { error?: unknown }).error;
  }
  throw 'Quorel core sent a reply without an ok member';
}
