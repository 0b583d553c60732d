import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/input/input.js";
import "@shoelace-style/shoelace/dist/components/option/option.js";
import "@shoelace-style/shoelace/dist/components/select/select.js";
import "@shoelace-style/shoelace/dist/components/textarea/textarea.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import type SlDialog from "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import { html, nothing } from "lit";
import { customElement, query, state } from "lit/decorators.js";
import { t } from "../../i18n/index";
import { dayText } from "../account/format";
import { orgApi, type OrgInvite } from "./org-api";
import { OrgPart } from "./part";

// Invite codes: making one, copying it and turning it off.

export const CODE_DAYS: readonly { days: number | null; label: string }[] = [
  { days: 7, label: "A week" },
  { days: 30, label: "A month" },
  { days: 90, label: "Three months" },
  { days: 365, label: "A year" },
  { days: null, label: "Until turned off" },
];

/** The request that makes a code from the form's fields. */
export function inviteRequest(uses: string, days: string, role: string, note: string): { role: string; maxUses?: number; expiresInDays?: number; note?: string } {
  const request: { role: string; maxUses?: number; expiresInDays?: number; note?: string } = { role };
  const count = Number(uses.trim());
  if (uses.trim() !== "" && Number.isInteger(count) && count > 0) request.maxUses = count;
  if (days !== "never") request.expiresInDays = Number(days);
  if (note.trim()) request.note = note.trim();
  return request;
}

/** The addresses typed one per line or separated by commas. */
export function parseEmails(text: string): string[] {
  return text
    .split(/[\n,;]+/)
    .map((e) => e.trim())
    .filter((e) => e !== "");
}

export function sentText(r: { sent: string[]; notSent: string[] }): string {
  if (r.notSent.length > 0) return t("Sent {r.sent.length}. Wait a minute, then send the other {r.notSent.length}.", [r.sent.length, r.notSent.length]);
  if (r.sent.length === 1) return t("Sent the code to {r.sent[0]}.", [r.sent[0]]);
  return t("Sent the code to {r.sent.length} people.", [r.sent.length]);
}

@customElement("velmora-org-invites")
export class OrgInvites extends OrgPart {
  @state() private invites: OrgInvite[] = [];
  @state() private uses = "";
  @state() private days = "30";
  @state() private makes = "member";
  @state() private note = "";
  @query("sl-dialog") private dialog!: SlDialog;
  @state() private mailing: string | null = null;
  @state() private emails = "";
  @state() private mailNote = "";
  @state() private left: string[] = [];

  override connectedCallback(): void {
    super.connectedCallback();
    void this.run(async () => {
      this.invites = await orgApi.invites(this.record.id);
    });
  }

  #make(event: Event): void {
    event.preventDefault();
    void this.run(async () => {
      await orgApi.makeInvite(this.record.id, inviteRequest(this.uses, this.days, this.makes, this.note));
      this.invites = await orgApi.invites(this.record.id);
      this.uses = "";
      this.note = "";
      return t("Made a new code.");
    });
  }

  #copy(code: string): void {
    void navigator.clipboard.writeText(code).then(
      () => {
        this.error = "";
        this.message = t("Copied {text}.", [code]);
      },
      () => (this.error = t("Couldn't copy. Select it and copy it yourself.")),
    );
  }

  #off(code: string): void {
    void this.run(async () => {
      await orgApi.deleteInvite(this.record.id, code);
      this.invites = this.invites.filter((i) => i.code !== code);
    });
  }

  async #askMail(code: string): Promise<void> {
    if (this.mailing !== code) Object.assign(this, { emails: "", mailNote: "", left: [] });
    this.mailing = code;
    await this.updateComplete;
    await this.dialog.show();
  }

  async #send(): Promise<void> {
    const code = this.mailing;
    if (!code) return;
    const emails = parseEmails(this.emails);
    await this.run(async () => {
      const r = await orgApi.emailInvite(this.record.id, code, emails, this.mailNote.trim());
      // What wasn't sent stays in the box for the next try.
      this.emails = r.notSent.join("\n");
      if (r.notSent.length === 0) await this.dialog.hide();
      return sentText(r);
    });
  }

  #invite(i: OrgInvite) {
    const now = Date.now() / 1000;
    const uses = i.maxUses === null ? "" : ` · ${t("{i.uses} of {i.maxUses} used", [i.uses, i.maxUses])}`;
    const until =
      i.expiresAt === null ? "" : ` · ${i.expiresAt > now ? t("until {day(i.expiresAt)}", [dayText(i.expiresAt)]) : t("ended {day(i.expiresAt)}", [dayText(i.expiresAt)])}`;
    return html`<div class="item">
      <span class="name"
        ><code>${i.code}</code> · ${i.role === "viewer" ? t("For viewers") : t("For members")}${uses}${until}
        ${i.note ? html`<span class="note">· ${i.note}</span>` : nothing}</span
      >
      <sl-button size="small" @click=${() => this.#copy(i.code)}>${t("Copy the code")}</sl-button>
      <sl-button size="small" @click=${() => void this.#askMail(i.code)}>${t("Email the code")}</sl-button>
      <sl-button size="small" variant="danger" outline @click=${() => this.#off(i.code)}>${t("Turn the code off")}</sl-button>
    </div>`;
  }

  override render() {
    const value = (e: Event) => String((e.target as HTMLInputElement).value);
    return html`<section>
      <h2>${t("Invite codes")}</h2>
      <p class="note">
        ${t("Hand codes out in class or email them from here. A code for members makes members; a code for viewers makes viewers, who watch the organization's Velmora Library.")}
      </p>
      <form @submit=${this.#make}>
        <div class="row">
          <sl-input label=${t("Uses")} placeholder=${t("Any")} type="number" min="1" .value=${this.uses} @sl-input=${(e: Event) => (this.uses = value(e))}></sl-input>
          <sl-select label=${t("Works for")} .value=${this.days} @sl-change=${(e: Event) => (this.days = value(e))}>
            ${CODE_DAYS.map((c) => html`<sl-option value=${c.days === null ? "never" : String(c.days)}>${t(c.label)}</sl-option>`)}
          </sl-select>
          <sl-select label=${t("Makes them")} .value=${this.makes} @sl-change=${(e: Event) => (this.makes = value(e))}>
            <sl-option value="member">${t("Members")}</sl-option>
            <sl-option value="viewer">${t("Viewers")}</sl-option>
          </sl-select>
        </div>
        <sl-input label=${t("Note (for you)")} .value=${this.note} @sl-input=${(e: Event) => (this.note = value(e))}></sl-input>
        <div class="row"><sl-button type="submit" variant="primary" ?disabled=${this.busy}>${t("Make a code")}</sl-button></div>
      </form>
      ${this.outcome()} ${this.invites.map((i) => this.#invite(i))}
      <sl-dialog label=${t("Email the code")}>
        <form @submit=${(e: Event) => (e.preventDefault(), void this.#send())}>
          <sl-textarea label=${t("Email addresses")} help-text=${t("One per line, or separated by commas.")} .value=${this.emails}
            @sl-input=${(e: Event) => (this.emails = value(e))}></sl-textarea>
          <p class="note">
            ${parseEmails(this.emails).length === 1 ? t("1 address.") : t("{emails.length} addresses.", [parseEmails(this.emails).length])}
          </p>
          <sl-textarea label=${t("A note (optional)")} .value=${this.mailNote} @sl-input=${(e: Event) => (this.mailNote = value(e))}></sl-textarea>
          ${this.outcome()}
        </form>
        <sl-button slot="footer" @click=${() => void this.dialog.hide()}>${t("Cancel")}</sl-button>
        <sl-button slot="footer" variant="primary" ?loading=${this.busy} ?disabled=${parseEmails(this.emails).length === 0} @click=${() => void this.#send()}>
          ${t("Send")}
        </sl-button>
      </sl-dialog>
    </section>`;
  }
}
