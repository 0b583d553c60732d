import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import "@shoelace-style/shoelace/dist/components/radio/radio.js";
import "@shoelace-style/shoelace/dist/components/radio-group/radio-group.js";
import "@shoelace-style/shoelace/dist/components/textarea/textarea.js";
import type SlDialog from "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import { html, nothing } from "lit";
import { customElement, property, query, state } from "lit/decorators.js";
import { t } from "../../i18n/index";
import { CallPart } from "../account/call-part";
import { libraryApi, type ReportReason } from "./library-api";

// Reporting a video or one of its comments to the organization's admins.

export const REPORT_REASONS: readonly { reason: ReportReason; label: string }[] = [
  { reason: "other", label: "Something else that breaks the rules" },
  { reason: "sexual", label: "Sexual content" },
  { reason: "violence", label: "Violence or threats" },
  { reason: "copyright", label: "It's my work, used without permission" },
  { reason: "ncii", label: "An intimate image of someone shared without consent" },
  { reason: "csam", label: "Sexual content involving a child" },
];

@customElement("velmora-library-report")
export class LibraryReportDialog extends CallPart {
  @property() org = "";
  @property() itemId = "";
  @query("sl-dialog") private dialog!: SlDialog;
  @state() private commentId: string | null = null;
  @state() private reason: ReportReason | "" = "";
  @state() private details = "";
  @state() private sent = false;

  /** Opens for the video, or for one of its comments. */
  async open(commentId: string | null = null): Promise<void> {
    Object.assign(this, { commentId, reason: "", details: "", sent: false, message: "", error: "" });
    await this.updateComplete;
    await this.dialog.show();
  }

  async #send(): Promise<void> {
    const reason = this.reason;
    if (!reason) return;
    await this.run(async () => {
      const details = this.details.trim();
      await libraryApi.report(this.org, this.itemId, {
        reason,
        ...(details ? { details } : {}),
        ...(this.commentId ? { commentId: this.commentId } : {}),
      });
      this.sent = true;
      return t("Thanks. Your report was sent.");
    });
  }

  override render() {
    return html`<sl-dialog label=${this.commentId ? t("Report this comment") : t("Report this video")}>
      ${this.sent
        ? this.outcome()
        : html`<form @submit=${(e: Event) => (e.preventDefault(), void this.#send())}>
            <sl-radio-group label=${t("What's wrong")} .value=${this.reason}
              @sl-change=${(e: Event) => (this.reason = (e.target as HTMLInputElement).value as ReportReason)}>
              ${REPORT_REASONS.map((r) => html`<sl-radio value=${r.reason}>${t(r.label)}</sl-radio>`)}
            </sl-radio-group>
            <sl-textarea label=${t("Anything else to say (optional)")} .value=${this.details}
              @sl-input=${(e: Event) => (this.details = (e.target as HTMLTextAreaElement).value)}></sl-textarea>
            <p class="note">${t("Your report goes to the organization's admins, and to Velmora if the content is against the law.")}</p>
            ${this.outcome()}
          </form>`}
      <sl-button slot="footer" @click=${() => void this.dialog.hide()}>${this.sent ? t("Close") : t("Cancel")}</sl-button>
      ${this.sent
        ? nothing
        : html`<sl-button slot="footer" variant="primary" ?disabled=${!this.reason} ?loading=${this.busy} @click=${() => void this.#send()}>${t("Send report")}</sl-button>`}
    </sl-dialog>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-library-report": LibraryReportDialog;
  }
}
