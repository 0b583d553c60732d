import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import type SlDialog from "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, query, state } from "lit/decorators.js";
import "../cloud/keychain-note";
import type { KeychainNoteAbout } from "../cloud/keychain-note";
import { keychainState, type Leftover } from "../cloud/keychain-state";
import { t } from "../i18n/index";
import { Tracking, watch } from "../base/reactive";

interface Wording {
  title: string;
  what: string;
  still: string;
  about: KeychainNoteAbout;
}

/** What the notice says, by the old unencrypted copies that were found. */
export function keychainWording(leftover: readonly Leftover[]): Wording {
  const token = leftover.includes("token");
  const keys = leftover.includes("streamKeys");
  if (token && keys)
    return {
      title: t("Your sign-in isn't saved here"),
      what: t("your sign-in and stream keys"),
      still: t("You're still signed in, and the keys still work, until Velmora quits."),
      about: "both",
    };
  if (keys)
    return {
      title: t("Your stream keys aren't saved here"),
      what: t("your stream keys"),
      still: t("The keys still work until Velmora quits."),
      about: "streamKey",
    };
  return { title: t("Your sign-in isn't saved here"), what: t("your sign-in"), still: t("You're still signed in until Velmora quits."), about: "signIn" };
}

/** Tells the user once per run that the system keychain didn't take their secrets. */
@customElement("velmora-keychain-notice")
export class KeychainNotice extends Tracking(LitElement) {
  static override styles = css`
    sl-dialog {
      --width: min(92vw, 30rem);
    }
    p {
      margin: 0 0 var(--sl-spacing-medium);
    }
  `;

  @query("sl-dialog") private dialog?: SlDialog;
  @state() private shown = false;
  #stop?: () => void;

  override connectedCallback(): void {
    super.connectedCallback();
    this.#stop ??= watch(
      () => keychainState.shouldNotify,
      (due) => {
        if (!due) return;
        keychainState.tell();
        this.shown = true;
        void this.updateComplete.then(() => this.dialog?.show());
      },
      true,
    );
  }

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    this.#stop?.();
    this.#stop = undefined;
  }

  override render() {
    if (!this.shown) return nothing;
    const leftover = keychainState.leftover;
    const wording = keychainWording(leftover);
    return html`<sl-dialog label=${wording.title} @sl-after-hide=${(event: Event) => event.target === event.currentTarget && (this.shown = false)}>
      ${leftover.length > 0
        ? html`<p class="found">
            ${t(
              "When this computer had no keyring, earlier versions of Velmora saved {what} on it unencrypted, without asking. Velmora has now deleted that copy. {still}",
              [wording.what, wording.still],
            )}
          </p>`
        : nothing}
      <velmora-keychain-note about=${wording.about}></velmora-keychain-note>
      <sl-button slot="footer" variant="primary" @click=${() => void this.dialog?.hide()}>${t("OK")}</sl-button>
    </sl-dialog>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-keychain-notice": KeychainNotice;
  }
}
