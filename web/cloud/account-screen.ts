import "@shoelace-style/shoelace/dist/components/alert/alert.js";
import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/icon-button/icon-button.js";
import "@shoelace-style/shoelace/dist/components/input/input.js";
import "@shoelace-style/shoelace/dist/components/tab/tab.js";
import "@shoelace-style/shoelace/dist/components/tab-group/tab-group.js";
import "@shoelace-style/shoelace/dist/components/tab-panel/tab-panel.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, state } from "lit/decorators.js";
import { Tracking } from "../base/reactive";
import { screens } from "../base/screens";
import { t } from "../i18n/index";
import { accountStore } from "./account-store";
import { errorText } from "./errors";
import "./account/files-tab";
import "./account/orgs-tab";
import "./account/settings-tab";
import { accountStyles, screenHeader, screenHost } from "./account/styles";

// The Account screen: the address to confirm, then the organizations, the files kept in the
// cloud and the account's settings.

@customElement("velmora-account-screen")
export class AccountScreen extends Tracking(LitElement) {
  static override styles = [
    accountStyles,
    screenHost,
    screenHeader,
    css`
      sl-alert {
        margin-bottom: var(--sl-spacing-medium);
        max-width: 46rem;
      }
      .confirm sl-input {
        max-width: 12rem;
      }
      .link {
        all: unset;
        cursor: pointer;
        color: var(--sl-color-primary-600);
        text-decoration: underline;
      }
    `,
  ];

  @state() private code = "";
  @state() private busy = false;
  @state() private confirmMessage = "";
  @state() private confirmError = "";

  override connectedCallback(): void {
    super.connectedCallback();
    void accountStore.refreshIfStale();
  }

  async #confirm(event: Event): Promise<void> {
    event.preventDefault();
    await this.#run(async () => {
      await accountStore.confirmEmail(this.code.trim());
      this.code = "";
      return t("Your email is confirmed.");
    });
  }

  async #sendCode(): Promise<void> {
    await this.#run(async () => {
      await accountStore.sendVerification();
      return t("We sent a new code to {me?.user.email}.", [accountStore.me?.user.email]);
    });
  }

  async #run(work: () => Promise<string>): Promise<void> {
    this.busy = true;
    this.confirmError = "";
    this.confirmMessage = "";
    try {
      this.confirmMessage = await work();
    } catch (error) {
      this.confirmError = errorText(error);
    } finally {
      this.busy = false;
    }
  }

  #showDelete(): void {
    screens.accountTab = "settings";
    void this.updateComplete.then(() => this.renderRoot.querySelector("velmora-account-settings")?.dispatchEvent(new Event("ask-delete")));
  }

  override updated(): void {
    // A tab asked for from elsewhere (the account menu, the confirmation notice) is shown.
    const tabs = this.renderRoot.querySelector("sl-tab-group") as (HTMLElement & { show(panel: string): void }) | null;
    tabs?.show(screens.accountTab);
  }

  #confirmation() {
    const me = accountStore.me;
    if (!me) return nothing;
    if (!accountStore.unconfirmed) return nothing;
    if (accountStore.impersonating)
      return html`<section class="confirm">
        <p>${t("Their email address isn't confirmed. Only they can confirm it, with the code emailed to {me.user.email}.", [me.user.email])}</p>
      </section>`;
    return html`<section class="confirm">
      <h2>${t("Please confirm your email")}</h2>
      <form class="row" @submit=${this.#confirm}>
        <sl-input
          label=${t("Code from the email")}
          inputmode="numeric"
          autocomplete="one-time-code"
          .value=${this.code}
          @sl-input=${(e: Event) => (this.code = (e.target as HTMLInputElement).value)}
        ></sl-input>
        <sl-button type="submit" variant="primary" ?disabled=${this.busy || this.code.trim() === ""}>${t("Confirm")}</sl-button>
      </form>
      ${this.confirmMessage ? html`<p class="success" role="status">${this.confirmMessage}</p>` : nothing}
      ${this.confirmError ? html`<p class="error" role="alert">${this.confirmError}</p>` : nothing}
      <p class="note">
        ${t("No email? Check your spam folder, or")}
        <button class="link" ?disabled=${this.busy} @click=${this.#sendCode}>${t("send a new code")}</button>
      </p>
      <p class="note">
        ${t("Wrong address? You can't change it until it's confirmed, so")}
        <button class="link" @click=${this.#showDelete}>${t("delete this account")}</button>
        ${t("and sign up again with the right one.")}
      </p>
    </section>`;
  }

  override render() {
    const me = accountStore.me;
    return html`<header>
        <h1>${t("Account")}</h1>
        <sl-icon-button name="x-lg" label=${t("Close the Account screen")} @click=${() => screens.closeExtra()}></sl-icon-button>
      </header>
      ${me === null
        ? html`<p>${t("You're signed out.")}</p>`
        : html`${accountStore.status === "offline"
              ? html`<sl-alert variant="warning" open>
                  ${t("You're offline, so this may be out of date. {account.error}", [accountStore.error])}
                  <sl-button size="small" @click=${() => void accountStore.refresh()}>${t("Try again")}</sl-button>
                </sl-alert>`
              : nothing}
            <p>
              <strong>${me.user.name}</strong> · ${me.user.email}
              ${accountStore.unconfirmed ? nothing : html`<span class="note">· ${t("Confirmed")}</span>`}
            </p>
            ${this.#confirmation()}
            <sl-tab-group @sl-tab-show=${(e: CustomEvent<{ name: string }>) => (screens.accountTab = e.detail.name)}>
              <sl-tab slot="nav" panel="orgs" ?active=${screens.accountTab === "orgs"}>${t("Organizations")}</sl-tab>
              <sl-tab slot="nav" panel="files" ?active=${screens.accountTab === "files"}>${t("Files and links")}</sl-tab>
              <sl-tab slot="nav" panel="settings" ?active=${screens.accountTab === "settings"}>${t("Settings")}</sl-tab>
              <sl-tab-panel name="orgs">${screens.accountTab === "orgs" ? html`<velmora-account-orgs></velmora-account-orgs>` : nothing}</sl-tab-panel>
              <sl-tab-panel name="files">${screens.accountTab === "files" ? html`<velmora-account-files></velmora-account-files>` : nothing}</sl-tab-panel>
              <sl-tab-panel name="settings">
                ${screens.accountTab === "settings" ? html`<velmora-account-settings></velmora-account-settings>` : nothing}
              </sl-tab-panel>
            </sl-tab-group>`}`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-account-screen": AccountScreen;
  }
}
