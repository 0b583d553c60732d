import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/input/input.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, state } from "lit/decorators.js";
import { unsafeSVG } from "lit/directives/unsafe-svg.js";
import { Tracking } from "../../base/reactive";
import { t } from "../../i18n/index";
import { accountStore } from "../account-store";
import { errorText } from "../errors";
import { qrSvg } from "../share/qr";
import { saveBlobAs } from "../share/save-file";
import { backupCodesFileName, backupCodesText, groupedSecret } from "./format";
import { accountStyles } from "./styles";

// Two-step sign-in: turning it on with an authenticator app, new backup codes, turning it off.

type Step = "idle" | "password" | "scan" | "codes";
type PasswordFor = "on" | "codes" | "off";

const valueOf = (e: Event) => (e.target as HTMLInputElement).value;

@customElement("velmora-account-two-step")
export class AccountTwoStep extends Tracking(LitElement) {
  static override styles = [
    accountStyles,
    css`
      .qr svg {
        width: 180px;
        height: 180px;
      }
      .secret,
      .codes {
        font-family: var(--sl-font-mono);
        user-select: all;
      }
      .codes {
        white-space: pre;
      }
    `,
  ];

  @state() private step: Step = "idle";
  @state() private passwordFor: PasswordFor = "on";
  @state() private password = "";
  @state() private code = "";
  @state() private uri = "";
  @state() private codes: string[] = [];
  @state() private busy = false;
  @state() private message = "";
  @state() private error = "";

  async #run(work: () => Promise<string | void>): Promise<void> {
    this.busy = true;
    this.message = "";
    this.error = "";
    try {
      this.message = (await work()) ?? "";
    } catch (error) {
      this.error = errorText(error);
    } finally {
      this.busy = false;
    }
  }

  #ask(what: PasswordFor): void {
    Object.assign(this, { step: "password", passwordFor: what, password: "", message: "", error: "" });
  }

  #withPassword(event: Event): void {
    event.preventDefault();
    const password = this.password;
    void this.#run(async () => {
      if (this.passwordFor === "on") {
        const answer = await accountStore.startTwoFactor(password);
        Object.assign(this, { uri: answer.totpURI, codes: answer.backupCodes, code: "", step: "scan" });
      } else if (this.passwordFor === "codes") {
        this.codes = await accountStore.newBackupCodes(password);
        this.step = "codes";
      } else {
        await accountStore.stopTwoFactor(password);
        this.step = "idle";
        return t("Two-step sign-in is off.");
      }
      this.password = "";
    });
  }

  #confirm(event: Event): void {
    event.preventDefault();
    void this.#run(async () => {
      await accountStore.confirmTwoFactor(this.code);
      this.step = "codes";
    });
  }

  #copy(): void {
    void this.#run(async () => {
      await navigator.clipboard.writeText(this.codes.join("\n"));
      return t("Copied.");
    });
  }

  #saveCodes(): void {
    const text = backupCodesText(accountStore.me?.user.email ?? "", this.codes);
    void this.#run(async () => {
      await saveBlobAs(backupCodesFileName, new Blob([text], { type: "text/plain" }));
    });
  }

  #body() {
    switch (this.step) {
      case "password":
        return html`<form @submit=${this.#withPassword}>
          <sl-input label=${t("Password")} type="password" autocomplete="current-password" .value=${this.password}
            @sl-input=${(e: Event) => (this.password = valueOf(e))}></sl-input>
          <div class="row">
            <sl-button type="submit" variant="primary" ?disabled=${this.busy || this.password === ""}>${t("Continue")}</sl-button>
            <sl-button @click=${() => (this.step = "idle")}>${t("Cancel")}</sl-button>
          </div>
        </form>`;
      case "scan":
        return html`<form @submit=${this.#confirm}>
          <p>${t("Scan this code with your authenticator app, or type the key into it.")}</p>
          <div class="qr">${unsafeSVG(qrSvg(this.uri, 2))}</div>
          <p class="secret">${groupedSecret(this.uri)}</p>
          <sl-input label=${t("The 6-digit code your app shows")} inputmode="numeric" autocomplete="one-time-code" .value=${this.code}
            @sl-input=${(e: Event) => (this.code = valueOf(e))}></sl-input>
          <div class="row">
            <sl-button type="submit" variant="primary" ?disabled=${this.busy || this.code.trim() === ""}>${t("Turn on")}</sl-button>
            <sl-button @click=${() => (this.step = "idle")}>${t("Cancel")}</sl-button>
          </div>
        </form>`;
      case "codes":
        return html`<p>${t("Save these backup codes somewhere safe. Each one signs you in once if you lose your authenticator app. You won't see them again.")}</p>
          <p class="codes">${this.codes.join("\n")}</p>
          <div class="row">
            <sl-button @click=${this.#copy}>${t("Copy")}</sl-button>
            <sl-button @click=${this.#saveCodes}>${t("Save as a file")}</sl-button>
            <sl-button variant="primary" @click=${() => Object.assign(this, { step: "idle", codes: [], message: "" })}>${t("Done")}</sl-button>
          </div>`;
      default:
        return accountStore.me?.user.twoFactor
          ? html`<p>${t("Two-step sign-in is on.")}</p>
              <div class="row">
                <sl-button @click=${() => this.#ask("codes")}>${t("New backup codes")}</sl-button>
                <sl-button @click=${() => this.#ask("off")}>${t("Turn off")}</sl-button>
              </div>`
          : html`<p>${t("Sign in with a code from an authenticator app as well as your password.")}</p>
              <div class="row"><sl-button @click=${() => this.#ask("on")}>${t("Turn on two-step sign-in")}</sl-button></div>`;
    }
  }

  override render() {
    return html`<section>
      <h3>${t("Two-step sign-in")}</h3>
      ${this.#body()}
      ${this.message ? html`<p class="success" role="status">${this.message}</p>` : nothing}
      ${this.error ? html`<p class="error" role="alert">${this.error}</p>` : nothing}
    </section>`;
  }
}
