import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement } from "lit/decorators.js";
import { keychainState, type Leftover } from "../cloud/keychain-state";
import "../cloud/keychain-note";
import { t } from "../i18n/index";
import { Tracking } from "./reactive";

function foundText(leftover: readonly Leftover[]): string | null {
  const token = leftover.includes("token");
  const keys = leftover.includes("streamKeys");
  if (token && keys) return t("Velmora found your sign-in and stream keys saved unencrypted from an earlier run, and deleted them from there.");
  if (token) return t("Velmora found your sign-in saved unencrypted from an earlier run, and deleted it from there.");
  if (keys) return t("Velmora found stream keys saved unencrypted from an earlier run, and deleted them from there.");
  return null;
}

/** Tells the user once per run that the system keychain can't keep their secrets. */
@customElement("velmora-keychain-notice")
export class KeychainNotice extends Tracking(LitElement) {
  static override styles = css`
    p {
      margin: 0 0 var(--sl-spacing-medium);
    }
  `;

  override render() {
    if (!keychainState.shouldNotify) return nothing;
    const found = foundText(keychainState.leftover);
    return html`<sl-dialog open label=${t("Velmora can't use the system keyring")} @sl-after-hide=${(event: Event) => event.target === event.currentTarget && keychainState.tell()}>
      ${found ? html`<p class="found">${found}</p>` : nothing}
      <velmora-keychain-note about="both"></velmora-keychain-note>
      <sl-button slot="footer" variant="primary" @click=${() => keychainState.tell()}>${t("OK")}</sl-button>
    </sl-dialog>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-keychain-notice": KeychainNotice;
  }
}
