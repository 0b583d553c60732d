import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/checkbox/checkbox.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import type SlCheckbox from "@shoelace-style/shoelace/dist/components/checkbox/checkbox.js";
import type SlDialog from "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import { LitElement, css, html } from "lit";
import { customElement, query, state } from "lit/decorators.js";
import { websiteOrigin } from "../base/site";
import { t } from "../i18n/index";
import { accountStore } from "./account-store";
import { errorText } from "./errors";

/** "Before you upload": asks the user to agree to the acceptable use policy; answers `agreeFirst`. */
@customElement("velmora-upload-policy-dialog")
export class UploadPolicyDialog extends LitElement {
  static override styles = css`
    p {
      margin: 0 0 var(--sl-spacing-medium);
    }
    .error {
      color: var(--sl-color-danger-700);
    }
  `;

  @query("sl-dialog") private dialog!: SlDialog;
  @state() private checked = false;
  @state() private busy = false;
  @state() private failure = "";
  #answer: ((agreed: boolean) => void) | null = null;
  #unregister: (() => void) | null = null;

  override connectedCallback(): void {
    super.connectedCallback();
    this.#unregister = accountStore.registerAgreementDialog(() => this.ask());
  }

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    this.#unregister?.();
    this.#settle(false);
  }

  /** Shows the dialog; resolves true once the user agreed, false otherwise. */
  async ask(): Promise<boolean> {
    this.#settle(false);
    this.checked = false;
    this.failure = "";
    const answer = new Promise<boolean>((resolve) => (this.#answer = resolve));
    await this.updateComplete;
    await this.dialog.show();
    return answer;
  }

  #settle(agreed: boolean): void {
    const answer = this.#answer;
    this.#answer = null;
    answer?.(agreed);
  }

  async #agree(): Promise<void> {
    this.busy = true;
    this.failure = "";
    try {
      await accountStore.agreeToPolicy();
      this.#settle(true);
      await this.dialog.hide();
    } catch (error) {
      this.failure = errorText(error);
    } finally {
      this.busy = false;
    }
  }

  override render() {
    return html`<sl-dialog
      label=${t("Before you upload")}
      @sl-request-close=${(event: Event) => {
        if (event.target === event.currentTarget && this.busy) event.preventDefault();
      }}
      @sl-after-hide=${(event: Event) => event.target === event.currentTarget && this.#settle(false)}
    >
      <p>
        ${t(
          "Images and videos you upload are checked for known child sexual abuse material. Matches are reported to the National Center for Missing & Exploited Children, and the account is closed. Read the",
        )}
        <a href=${new URL("/acceptable-use", websiteOrigin).href} target="_blank" rel="noopener">${t("acceptable use policy")}</a>.
      </p>
      <sl-checkbox ?checked=${this.checked} @sl-change=${(event: Event) => (this.checked = (event.target as SlCheckbox).checked)}
        >${t("I agree to the acceptable use policy")}</sl-checkbox
      >
      ${this.failure ? html`<p class="error" role="alert">${this.failure}</p>` : ""}
      <sl-button slot="footer" @click=${() => void this.dialog.hide()}>${t("Cancel")}</sl-button>
      <sl-button slot="footer" variant="primary" class="agree" ?disabled=${!this.checked} ?loading=${this.busy} @click=${() => void this.#agree()}
        >${t("Agree")}</sl-button
      >
    </sl-dialog>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-upload-policy-dialog": UploadPolicyDialog;
  }
}
