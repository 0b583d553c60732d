import { LitElement, nothing } from "lit";
import { customElement } from "lit/decorators.js";

// Placeholder for the Settings dialog. The frame mounts it and the account
// menu, the prompter window and the keyboard ask it to show; until the dialog
// exists it only remembers which tab was asked for.

let mounted = 0;
let lastTab: string | undefined;

export const SettingsDialog = {
  /** Shows the dialog at `tab`, or at the tab it showed last. */
  show(tab?: string): void {
    if (tab !== undefined) lastTab = tab;
  },
  get lastTab(): string | undefined {
    return lastTab;
  },
  /** For the dialog's element: it is in the page (true) or gone (false). */
  register(present: boolean): void {
    mounted += present ? 1 : -1;
  },
};

/** Opens this page's Settings dialog at `tab`; false when the page has none. */
export function openSettings(tab?: string): boolean {
  if (mounted <= 0) return false;
  SettingsDialog.show(tab);
  return true;
}

@customElement("velmora-settings-dialog")
export class SettingsDialogElement extends LitElement {
  override connectedCallback(): void {
    super.connectedCallback();
    SettingsDialog.register(true);
  }
  override disconnectedCallback(): void {
    super.disconnectedCallback();
    SettingsDialog.register(false);
  }
  override render() {
    return nothing;
  }
}
