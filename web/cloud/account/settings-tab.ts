import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import "@shoelace-style/shoelace/dist/components/input/input.js";
import type SlDialog from "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import { LitElement, html, nothing } from "lit";
import { customElement, query, state } from "lit/decorators.js";
import { Tracking } from "../../base/reactive";
import { screens } from "../../base/screens";
import { t } from "../../i18n/index";
import { accountStore } from "../account-store";
import { errorText } from "../errors";
import "../keychain-note";
import { keychainState } from "../keychain-state";
import { saveBlobAs } from "../share/save-file";
import { dataFileName, deletionConfirmed } from "./format";
import "./picture-section";
import "./profile-section";
import "./two-step-section";
import { accountStyles } from "./styles";

// The Account screen's settings: the profile, the keychain, the account's data and its end.

@customElement("velmora-account-settings")
export class AccountSettings extends Tracking(LitElement) {
  static override styles = accountStyles;

  @query("sl-dialog") private dialog!: SlDialog;
  @state() private typed = "";
  @state() private busy = false;
  @state() private error = "";
  @state() private deleteError = "";

  override connectedCallback(): void {
    super.connectedCallback();
    this.addEventListener("ask-delete", () => void this.#askDelete());
  }

  async #download(): Promise<void> {
    this.busy = true;
    this.error = "";
    try {
      const text = await accountStore.exportData();
      await saveBlobAs(dataFileName(), new Blob([text], { type: "application/json" }));
    } catch (error) {
      this.error = errorText(error);
    } finally {
      this.busy = false;
    }
  }

  async #askDelete(): Promise<void> {
    this.typed = "";
    this.deleteError = "";
    await this.updateComplete;
    await this.dialog.show();
  }

  async #delete(): Promise<void> {
    this.busy = true;
    this.deleteError = "";
    try {
      await accountStore.deleteAccount();
      await this.dialog.hide();
      screens.closeExtra();
    } catch (error) {
      this.deleteError = errorText(error);
    } finally {
      this.busy = false;
    }
  }

  override render() {
    const email = accountStore.me?.user.email ?? "";
    return html`<velmora-account-picture></velmora-account-picture>
      <velmora-account-profile></velmora-account-profile>
      <velmora-account-two-step></velmora-account-two-step>
      ${keychainState.problem !== null
        ? html`<section>
            <h3>${t("Staying signed in on this computer")}</h3>
            <velmora-keychain-note about="both"></velmora-keychain-note>
          </section>`
        : nothing}
      <section>
        <h3>${t("Your data")}</h3>
        <p>${t("Download everything your account keeps in the cloud as one file. The links to your stored files in it work for a day.")}</p>
        <div class="row">
          <sl-button ?loading=${this.busy} @click=${this.#download}>${t("Download my data")}</sl-button>
          <sl-button variant="danger" outline @click=${this.#askDelete}>${t("Delete my account")}</sl-button>
        </div>
        ${this.error ? html`<p class="error" role="alert">${this.error}</p>` : nothing}
      </section>
      <section>
        <div class="row">
          ${accountStore.impersonating
            ? html`<sl-button @click=${() => void accountStore.stopImpersonating()}>${t("Stop viewing as them")}</sl-button>`
            : html`<sl-button @click=${() => void accountStore.signOut()}>${t("Sign out")}</sl-button>`}
        </div>
      </section>
      <sl-dialog label=${t("Delete your account")} @sl-request-close=${(e: Event) => this.busy && e.preventDefault()}>
        <form @submit=${(e: Event) => (e.preventDefault(), deletionConfirmed(this.typed, email) && void this.#delete())}>
          <p>${t("Your account and everything it keeps in the cloud go for good. This can't be undone.")}</p>
          <p>${t("What you shared in an organization's storage stays with the organization when it keeps what members share.")}</p>
          <p>${t("What's on this device stays.")}</p>
          <sl-input label=${t("Type your email ({me?.user.email ?? \"\"}) to confirm", [email])} autocomplete="off" .value=${this.typed}
            @sl-input=${(e: Event) => (this.typed = (e.target as HTMLInputElement).value)}></sl-input>
          ${this.deleteError ? html`<p class="error" role="alert">${this.deleteError}</p>` : nothing}
        </form>
        <sl-button slot="footer" @click=${() => void this.dialog.hide()}>${t("Cancel")}</sl-button>
        <sl-button slot="footer" variant="danger" ?loading=${this.busy} ?disabled=${!deletionConfirmed(this.typed, email)} @click=${this.#delete}>
          ${t("Delete for good")}
        </sl-button>
      </sl-dialog>`;
  }
}
