// The page's way to the Settings dialog. The dialog registers itself here, so
// a page without one (the prompter window's) learns that it has none.

export type SettingsTab = "general" | "recording" | "editing" | "prompter" | "speech" | "sync";
export const settingsTabs: readonly SettingsTab[] = ["general", "recording", "editing", "prompter", "speech", "sync"];

export interface SettingsShower {
  show(tab?: string): void;
}

let registered: SettingsShower | null = null;
// A request made before the dialog's code has arrived (it loads after the page's first view):
// the dialog opens as soon as it registers.
let waiting: { tab?: string } | null = null;

export const SettingsDialog = {
  /** Shows the dialog at `tab`, or at the tab it showed last; before it has loaded, once it has. */
  show(tab?: string): void {
    if (registered) registered.show(tab);
    else waiting = { tab };
  },
  /** Makes `dialog` this page's dialog; the result removes it again if it is still the one. */
  register(dialog: SettingsShower): () => void {
    registered = dialog;
    const asked = waiting;
    waiting = null;
    if (asked) dialog.show(asked.tab);
    return () => {
      if (registered === dialog) registered = null;
    };
  },
};

/** Opens this page's Settings dialog at `tab`; false when the page has none. */
export function openSettings(tab: string): boolean {
  if (!registered) return false;
  registered.show(tab);
  return true;
}
