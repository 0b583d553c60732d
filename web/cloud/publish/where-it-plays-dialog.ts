import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import "@shoelace-style/shoelace/dist/components/radio/radio.js";
import "@shoelace-style/shoelace/dist/components/radio-group/radio-group.js";
import "@shoelace-style/shoelace/dist/components/textarea/textarea.js";
import type SlDialog from "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, query, state } from "lit/decorators.js";
import { t } from "../../i18n/index";
import { errorText } from "../errors";
import { cloudRequest } from "../request";
import type { LinkRecord } from "../share/links";
import { shownTitle } from "./link-store";

// "Where it plays": anywhere, or only on the websites listed (which then are the only way to
// watch it).

/** The typed sites: split at line breaks and commas, trimmed, empty parts dropped. */
export const typedSites = (text: string): string[] =>
  text
    .split(/[\n,]/)
    .map((s) => s.trim())
    .filter(Boolean);

@customElement("velmora-where-it-plays-dialog")
export class WhereItPlaysDialog extends LitElement {
  static override styles = css`
    .note { color: var(--sl-color-neutral-600); font-size: var(--sl-font-size-small); }
    .error { color: var(--sl-color-danger-700); }
  `;

  @query("sl-dialog") private dialog!: SlDialog;
  @state() private link: LinkRecord | null = null;
  @state() private listed = false;
  @state() private text = "";
  @state() private failure = "";
  @state() private busy = false;
  private done: ((link: LinkRecord) => void) | undefined;

  async open(link: LinkRecord, onSaved?: (link: LinkRecord) => void): Promise<void> {
    this.link = link;
    this.done = onSaved;
    this.listed = link.embedSites.length > 0;
    this.text = link.embedSites.map((s) => s.replace(/^https:\/\//, "")).join("\n");
    this.failure = "";
    await this.updateComplete;
    await this.dialog.show();
  }

  private async save() {
    const sites = this.listed ? typedSites(this.text) : [];
    if (this.listed && !sites.length) {
      this.failure = t("Add the websites it plays on, or choose Anywhere.");
      return;
    }
    this.busy = true;
    try {
      const link = await cloudRequest<LinkRecord>("PUT", `/v1/links/${encodeURIComponent(this.link!.token)}/sites`, { sites });
      this.done?.(link);
      await this.dialog.hide();
    } catch (err) {
      this.failure = errorText(err);
    } finally {
      this.busy = false;
    }
  }

  override render() {
    const title = this.link ? shownTitle(this.link) : "";
    return html`<sl-dialog label=${t("Where it plays")}>
      <sl-radio-group label=${t("Where “{title}” plays", [title])} value=${this.listed ? "listed" : "anywhere"}
        @sl-change=${(e: Event) => (this.listed = (e.target as HTMLInputElement).value === "listed")}>
        <sl-radio value="anywhere">${t("Anywhere")}</sl-radio>
        <sl-radio value="listed">${t("Only on the websites listed")}</sl-radio>
      </sl-radio-group>
      ${this.listed
        ? html`<sl-textarea label=${t("Websites")} .value=${this.text} @sl-input=${(e: Event) => (this.text = (e.target as HTMLTextAreaElement).value)}
              help-text=${t("One site per line, such as school.example or www.example.org. Subdomains are included.")}></sl-textarea>
            <p class="note">${t("Other websites can't show it, and no one can watch it from the link. Someone determined can still save what plays on your site.")}</p>`
        : nothing}
      ${this.failure ? html`<p class="error">${this.failure}</p>` : nothing}
      <sl-button slot="footer" @click=${() => this.dialog.hide()}>${t("Cancel")}</sl-button>
      <sl-button slot="footer" variant="primary" ?loading=${this.busy} @click=${() => this.save()}>${t("Save")}</sl-button>
    </sl-dialog>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-where-it-plays-dialog": WhereItPlaysDialog;
  }
}
