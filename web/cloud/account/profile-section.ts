import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/input/input.js";
import { LitElement, html, nothing } from "lit";
import { customElement, state } from "lit/decorators.js";
import { Tracking } from "../../base/reactive";
import { t } from "../../i18n/index";
import { accountStore } from "../account-store";
import { errorText } from "../errors";
import { accountStyles } from "./styles";

// Name, e-mail address (in three steps) and password.

type EmailStep = "idle" | "currentCode" | "newCode";

const valueOf = (e: Event) => (e.target as HTMLInputElement).value;

@customElement("velmora-account-profile")
export class AccountProfile extends Tracking(LitElement) {
  static override styles = accountStyles;

  @state() private name = accountStore.me?.user.name ?? "";
  @state() private emailStep: EmailStep = "idle";
  @state() private newEmail = "";
  @state() private currentCode = "";
  @state() private newCode = "";
  @state() private currentPassword = "";
  @state() private newPassword = "";
  @state() private busy = false;
  @state() private message = "";
  @state() private error = "";

  async #run(work: () => Promise<string>): Promise<void> {
    this.busy = true;
    this.message = "";
    this.error = "";
    try {
      this.message = await work();
    } catch (error) {
      this.error = errorText(error);
    } finally {
      this.busy = false;
    }
  }

  #rename(event: Event): void {
    event.preventDefault();
    const name = this.name.trim();
    if (name === "" || name === accountStore.me?.user.name) return;
    void this.#run(async () => {
      await accountStore.rename(name);
      return t("Your name is changed.");
    });
  }

  #email(event: Event): void {
    event.preventDefault();
    if (this.emailStep === "idle")
      void this.#run(async () => {
        await accountStore.sendCurrentEmailCode();
        this.emailStep = "currentCode";
        return "";
      });
    else if (this.emailStep === "currentCode")
      void this.#run(async () => {
        await accountStore.requestEmailChange(this.newEmail.trim(), this.currentCode.trim());
        this.emailStep = "newCode";
        return "";
      });
    else
      void this.#run(async () => {
        await accountStore.changeEmail(this.newEmail.trim(), this.newCode.trim());
        const done = t("Your email is now {newEmail.trim()}.", [this.newEmail.trim()]);
        Object.assign(this, { emailStep: "idle", newEmail: "", currentCode: "", newCode: "" });
        return done;
      });
  }

  #password(event: Event): void {
    event.preventDefault();
    if (this.newPassword.length < 8) {
      this.error = t("The password needs at least 8 characters.");
      return;
    }
    void this.#run(async () => {
      await accountStore.changePassword(this.currentPassword, this.newPassword);
      this.currentPassword = "";
      this.newPassword = "";
      return t("Your password is changed. Your other devices are signed out.");
    });
  }

  #emailForm() {
    const step = this.emailStep;
    const button =
      step === "idle" ? t("Change email") : step === "currentCode" ? t("Send a code to the new address") : t("Change it");
    return html`<form @submit=${this.#email}>
      <p>${t("Email")}: ${accountStore.me?.user.email}</p>
      ${step === "idle"
        ? nothing
        : html`<sl-input label=${t("Code sent to your current address")} inputmode="numeric" .value=${this.currentCode}
              ?disabled=${step === "newCode"} @sl-input=${(e: Event) => (this.currentCode = valueOf(e))}></sl-input>
            <sl-input label=${t("New email")} type="email" .value=${this.newEmail} ?disabled=${step === "newCode"}
              @sl-input=${(e: Event) => (this.newEmail = valueOf(e))}></sl-input>`}
      ${step === "newCode"
        ? html`<sl-input label=${t("Code sent to the new address")} inputmode="numeric" .value=${this.newCode}
            @sl-input=${(e: Event) => (this.newCode = valueOf(e))}></sl-input>`
        : nothing}
      <div class="row">
        <sl-button type="submit" ?disabled=${this.busy}>${button}</sl-button>
        ${step === "idle" ? nothing : html`<sl-button @click=${() => (this.emailStep = "idle")}>${t("Cancel")}</sl-button>`}
      </div>
    </form>`;
  }

  override render() {
    return html`<section>
      <h3>${t("Name, email and password")}</h3>
      <form class="row" @submit=${this.#rename}>
        <sl-input class="grow" label=${t("Name")} .value=${this.name} @sl-input=${(e: Event) => (this.name = valueOf(e))}></sl-input>
        <sl-button type="submit" ?disabled=${this.busy || this.name.trim() === "" || this.name.trim() === accountStore.me?.user.name}>
          ${t("Save")}
        </sl-button>
      </form>
      ${this.#emailForm()}
      <form @submit=${this.#password}>
        <sl-input label=${t("Current password")} type="password" autocomplete="current-password" .value=${this.currentPassword}
          @sl-input=${(e: Event) => (this.currentPassword = valueOf(e))}></sl-input>
        <sl-input label=${t("New password")} type="password" autocomplete="new-password" help-text=${t("At least 8 characters.")}
          .value=${this.newPassword} @sl-input=${(e: Event) => (this.newPassword = valueOf(e))}></sl-input>
        <div class="row">
          <sl-button type="submit" ?disabled=${this.busy || this.currentPassword === ""}>${t("Change password")}</sl-button>
        </div>
      </form>
      ${this.message ? html`<p class="success" role="status">${this.message}</p>` : nothing}
      ${this.error ? html`<p class="error" role="alert">${this.error}</p>` : nothing}
    </section>`;
  }
}
