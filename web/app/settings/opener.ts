// The page's way to the Settings dialog. The dialog registers itself here, so
// a page without one (the prompter window's) learns that it has none.

export type SettingsTab = "general" | "recording" | "editing" | "prompter" | "speech" | "sync";
export const settingsTabs: readonly SettingsTab[] = ["general", "recording", "editing", "prompter", "speech", "sync"];

export interface SettingsShower {
  show(tab?: string): void;
}

let registered: SettingsShower | null = null;

export const SettingsDialog = {
  /** Shows the dialog at `tab`, or at the tab it showed last. */
  show(tab?: string): void {
    registered?.show(tab);
  },
  /** Makes `dialog` this page's dialog; the result removes it again if it is still the one. */
  register(dialog: SettingsShower): () => void {
    registered = dialog;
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
