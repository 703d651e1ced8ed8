import { send } from './channel';

/** Closes the installer window; the user is never shown a failure. */
export async function closeWindow(): Promise<void> {
  try {
    await send({ op: 'close_window' });
  } catch {
    // Nothing sensible to show: the window either closes or stays.
  }
}
