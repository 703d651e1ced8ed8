import { send } from './channel';

/** Calls a core command; rejects with what the core sent (as a rule the message text). */
export function invokeCommand<T = unknown>(
  name: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  return send({ op: 'invoke', cmd: name, args }) as Promise<T>;
}
