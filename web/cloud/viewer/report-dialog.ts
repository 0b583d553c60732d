import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import "@shoelace-style/shoelace/dist/components/input/input.js";
import "@shoelace-style/shoelace/dist/components/radio-group/radio-group.js";
import "@shoelace-style/shoelace/dist/components/radio/radio.js";
import "@shoelace-style/shoelace/dist/components/textarea/textarea.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, property, query, state } from "lit/decorators.js";
import { t } from "../../i18n/index";
import { cloudRequest } from "../request";

// "Report this" under a shared video or script: a reason, optional details and contact, sent to
// the link's address followed by "/report".

const reportReasons = (): [string, string][] => [
  ["csam", t("Sexual content involving a child")],
  ["ncii", t("Intimate images shared without consent")],
  ["copyright", t("It's my copyrighted work")],
  ["violence", t("Violence or threats")],
  ["sexual", t("Sexual content")],
  ["other", t("Something else")],
];

/** The report's body: empty optional fields are left out. */
export function reportBody(reason: string, details: string, contact: string): Record<string, string> {
  const body: Record<string, string> = { reason };
  if (details.trim()) body["details"] = details.trim();
  if (contact.trim()) body["contact"] = contact.trim();
  return body;
}

@customElement("velmora-viewer-report")
export class ViewerReport extends LitElement {
  static override styles = css`
    form {
      display: flex;
      flex-direction: column;
      gap: var(--sl-spacing-medium);
    }
    .link {
      all: unset;
      cursor: pointer;
      text-decoration: underline;
    }
    .error {
      color: var(--sl-color-danger-600);
    }
  `;

  /** The link's address at the service, e.g. "/v1/links/{token}". */
  @property() address = "";
  @state() private open = false;
  @state() private sent = false;
  @state() private sending = false;
  @state() private error = "";
  @query("form") private form!: HTMLFormElement;

  private value(name: string): string {
    return (this.form.querySelector(`[name="${name}"]`) as HTMLInputElement | null)?.value ?? "";
  }

  private async send(event: Event): Promise<void> {
    event.preventDefault();
    this.sending = true;
    this.error = "";
    try {
      await cloudRequest("POST", `${this.address}/report`, reportBody(this.value("reason") || "other", this.value("details"), this.value("contact")));
      this.sent = true;
      this.open = false;
    } catch (error) {
      this.error = error instanceof Error ? error.message : String(error);
    } finally {
      this.sending = false;
    }
  }

  override render() {
    if (this.sent) return html`<span class="thanks">${t("Thank you. Velmora will review your report.")}</span>`;
    return html`<button class="link" @click=${() => (this.open = true)}>${t("Report this")}</button>
      <sl-dialog label=${t("Report this")} ?open=${this.open} @sl-after-hide=${(e: Event) => e.target === e.currentTarget && (this.open = false)}>
        <form @submit=${(e: Event) => void this.send(e)}>
          <sl-radio-group name="reason" label=${t("What's wrong")} value="other">
            ${reportReasons().map(([value, text]) => html`<sl-radio value=${value}>${text}</sl-radio>`)}
          </sl-radio-group>
          <sl-textarea name="details" label=${t("Details (optional)")} rows="3"></sl-textarea>
          <sl-input name="contact" type="email" label=${t("Your email, if we may follow up (optional)")}></sl-input>
          ${this.error ? html`<p class="error" role="alert">${this.error}</p>` : nothing}
        </form>
        <sl-button slot="footer" @click=${() => (this.open = false)}>${t("Cancel")}</sl-button>
        <sl-button slot="footer" variant="primary" ?loading=${this.sending} @click=${() => this.form.requestSubmit()}>${t("Send")}</sl-button>
      </sl-dialog>`;
  }
}
