import { send } from './channel';

/** Tells the core which wizard page is showing (a step in crash reports); failures are ignored. */
export async function reportPageShown(page: string): Promise<void> {
  try {
    await send({ op: 'page_shown', page });
  } catch {
    // Only diagnostics are lost.
  }
}
