import type { InstallChoices } from '../../state';

export type CompletionCase = 'extension-failed' | 'extension-installed' | 'no-extension';

export function completionCase(choices: InstallChoices, ccxError: string | null): CompletionCase {
  if (!choices.premiere_ccx) return 'no-extension';
  return ccxError !== null ? 'extension-failed' : 'extension-installed';
}

export const COMPLETION_TEXT: Record<CompletionCase, { title: string; text: string }> = {
  'extension-failed': {
    title: 'Almost there',
    text: "Quorel Studio has been installed, but the Premiere Pro extension couldn't be installed automatically. You can download and install it manually from your Quorel account. Launch the app to start creating.",
  },
  'extension-installed': {
    title: "You're all set!",
    text: 'Quorel Studio and the Premiere Pro extension have been installed. Launch the app, or open the panel in Premiere from Window > UXP Plugins (restart Premiere if it was open during install).',
  },
  'no-extension': {
    title: "You're all set!",
    text: 'Quorel Studio has been installed. Launch the app to start creating.',
  },
};
