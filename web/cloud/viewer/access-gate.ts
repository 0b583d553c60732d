import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/input/input.js";
import "@shoelace-style/shoelace/dist/components/radio-group/radio-group.js";
import "@shoelace-style/shoelace/dist/components/radio/radio.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, property, state } from "lit/decorators.js";
import { t } from "../../i18n/index";
import { CloudError } from "../errors";
import { requestPass, storePass } from "./api";

// The gate of a link only invited viewers may watch: the e-mail the link was
// sent to (a code arrives there), or an access code. A granted pass is stored
// and announced with a "pass" event.

@customElement("velmora-viewer-gate")
export class ViewerGate extends LitElement {
  static override styles = css`
    :host {
      display: flex;
      justify-content: center;
      padding: var(--sl-spacing-2x-large) var(--sl-spacing-medium);
    }
    form {
      display: flex;
      flex-direction: column;
      gap: var(--sl-spacing-medium);
      width: min(26rem, 100%);
    }
    h1 {
      margin: 0;
      font-size: var(--sl-font-size-x-large);
    }
    p {
      margin: 0;
    }
    .error {
      color: var(--sl-color-danger-600);
    }
    .hint {
      color: var(--sl-color-neutral-600);
      font-size: var(--sl-font-size-small);
    }
  `;

  @property() token = "";
  @property() heading = "";

  @state() private using: "email" | "code" = "email";
  @state() private codeSent = false;
  @state() private email = "";
  @state() private busy = false;
  @state() private error = "";

  private value(name: string): string {
    return (this.renderRoot.querySelector(`[name="${name}"]`) as HTMLInputElement | null)?.value.trim() ?? "";
  }

  private async submit(event: Event): Promise<void> {
    event.preventDefault();
    let body: Record<string, string>;
    if (this.using === "code") body = { accessCode: this.value("accessCode") };
    else if (this.codeSent) body = { email: this.email, code: this.value("code") };
    else {
      this.email = this.value("email");
      body = { email: this.email };
    }
    this.busy = true;
    this.error = "";
    try {
      const answer = await requestPass(this.token, body);
      if (answer?.pass) {
        storePass(this.token, answer.pass);
        this.dispatchEvent(new CustomEvent("pass", { detail: answer.pass }));
      } else if (answer?.sent) this.codeSent = true;
    } catch (error) {
      if (error instanceof CloudError && error.code === "not_invited") this.error = t("This email isn't on the list for this link. Check that it's the address the link was sent to.");
      else this.error = error instanceof Error ? error.message : String(error);
    } finally {
      this.busy = false;
    }
  }

  private renderEmail() {
    if (!this.codeSent)
      return html`<sl-input name="email" type="email" autocomplete="email" label=${t("Your email")} required></sl-input>
        <sl-button type="submit" variant="primary" ?loading=${this.busy}>${t("Send me a code")}</sl-button>`;
    return html`<sl-input name="code" inputmode="numeric" autocomplete="one-time-code" maxlength="6" label=${t("The code we emailed you")} required></sl-input>
      <p class="hint">${t("The code has 6 digits and works for 10 minutes. If it doesn't arrive, check your spam folder.")}</p>
      <sl-button type="submit" variant="primary" ?loading=${this.busy}>${t("Watch")}</sl-button>
      <sl-button
        variant="text"
        @click=${() => {
          this.codeSent = false;
          this.error = "";
        }}
        >${t("Use a different email")}</sl-button
      >`;
  }

  override render() {
    return html`<form @submit=${(e: Event) => void this.submit(e)}>
      <h1>${this.heading || t("Shared with Velmora")}</h1>
      <p>${t("Only invited viewers can watch this.")}</p>
      <sl-radio-group
        label=${t("Watch using")}
        name="using"
        value=${this.using}
        @sl-change=${(e: Event) => {
          this.using = (e.target as HTMLInputElement).value as "email" | "code";
          this.error = "";
        }}
      >
        <sl-radio value="email">${t("The email this was sent to")}</sl-radio>
        <sl-radio value="code">${t("An access code")}</sl-radio>
      </sl-radio-group>
      ${this.using === "email"
        ? this.renderEmail()
        : html`<sl-input name="accessCode" maxlength="40" label=${t("Access code")} required></sl-input>
            <sl-button type="submit" variant="primary" ?loading=${this.busy}>${t("Watch")}</sl-button>`}
      ${this.error ? html`<p class="error" role="alert">${this.error}</p>` : nothing}
    </form>`;
  }
}
