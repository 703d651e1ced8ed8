import { send } from './channel';

/** Opens a URL with the system's default handler; failures are ignored. */
export async function openExternal(url: string): Promise<void> {
  try {
    await send({ op: 'open_url', url });
  } catch {
    // A refused or failed open leaves the page as it is.
  }
}
