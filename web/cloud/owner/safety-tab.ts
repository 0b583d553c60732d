import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import "@shoelace-style/shoelace/dist/components/input/input.js";
import "@shoelace-style/shoelace/dist/components/option/option.js";
import "@shoelace-style/shoelace/dist/components/select/select.js";
import type SlDialog from "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import { html, nothing } from "lit";
import { customElement, query, state } from "lit/decorators.js";
import { t } from "../../i18n/index";
import { CallPart } from "../account/call-part";
import { ownerApi, type Case, type Report, type ReportStatus } from "./owner-api";
import { filesText, isHold, linkWho, reportReasons, takedownOutcome, takedownReasons } from "./owner-format";

// Safety: reports people sent about links, taking a link down, and the cases that keep evidence
// or hold an account's data.

const statusWord = (s: ReportStatus) => ({ open: t("open"), actioned: t("handled"), dismissed: t("dismissed") })[s];

@customElement("velmora-owner-safety")
export class OwnerSafety extends CallPart {
  @query("sl-dialog") private dialog!: SlDialog;
  @state() private status: ReportStatus = "open";
  @state() private reports: Report[] | null = null;
  @state() private cases: Case[] | null = null;
  @state() private target: Report | null = null;
  @state() private why = "copyright";
  @state() private note = "";
  @state() private numbers: Record<string, string> = {};
  @state() private outcomeLines: string[] = [];

  override connectedCallback(): void {
    super.connectedCallback();
    void this.run(() => this.#reload());
  }

  async #reload(): Promise<void> {
    const [reports, cases] = await Promise.all([ownerApi.reports(this.status), ownerApi.cases()]);
    this.reports = reports;
    this.cases = cases;
  }

  /** Runs an action, shows its sentence and reloads the reports and cases. */
  async #act(work: () => Promise<unknown>, done: string): Promise<void> {
    this.outcomeLines = [];
    await this.run(async () => {
      await work();
      await this.#reload();
      return done;
    });
  }

  async #takeDown(): Promise<void> {
    const target = this.target;
    if (!target) return;
    const label = takedownReasons().find(([key]) => key === this.why)?.[1] ?? this.why;
    this.outcomeLines = [];
    const ok = await this.run(async () => {
      const res = await ownerApi.takeDown(target.link.token, this.why);
      await ownerApi.setReport(target.id, "actioned", this.note.trim() || `${t("Taken down: ")}${label}`);
      this.outcomeLines = takedownOutcome(res);
      await this.#reload();
    });
    if (ok) void this.dialog.hide();
  }

  #report(r: Report) {
    const who = linkWho(r.link);
    return html`<div class="item">
      <span class="name">
        <strong>${reportReasons()[r.reason] ?? r.reason}</strong>
        ${t("· “{r.link.title ?? r.link.token}” by {r.link.email ?? t(\"a deleted account\")}", [who.title, who.email])}
        ${r.link.off ? html`<span class="note">${t("· turned off by its owner")}</span>` : nothing}
        ${r.details ? html`<br /><span>${r.details}</span>` : nothing}
        <br /><span class="note">${r.contact ? t("Reporter: {r.contact}", [r.contact]) : t("No contact given")}</span>
      </span>
      ${r.link.takenDown
        ? html`<sl-button size="small" ?disabled=${this.busy} @click=${() => void this.#act(() => ownerApi.putBack(r.link.token), t("Put the link back."))}>${t("Put it back")}</sl-button>`
        : html`<sl-button size="small" variant="danger" outline ?disabled=${this.busy}
            @click=${() => ((this.target = r), (this.why = "copyright"), (this.note = ""), void this.dialog.show())}>${t("Take down…")}</sl-button>`}
      ${r.status === "open"
        ? html`<sl-button size="small" ?disabled=${this.busy} @click=${() => void this.#act(() => ownerApi.setReport(r.id, "dismissed"), t("Dismissed."))}>${t("Dismiss")}</sl-button>`
        : nothing}
    </div>`;
  }

  #case(k: Case) {
    const hold = isHold(k);
    return html`<div class="item">
      <span class="name">
        <strong>${k.account.email ?? k.account.id}</strong> · ${k.reason} · ${filesText(k)}
        ${k.reportNumber ? html`<span class="note">· ${k.reportNumber}</span>` : nothing}
      </span>
      ${hold
        ? html`<sl-button size="small" ?disabled=${this.busy} @click=${() => void this.#act(() => ownerApi.closeCase(k.id), t("Released the hold."))}>${t("Release the hold")}</sl-button>`
        : html`<sl-input size="small" label=${t("Report number")} .value=${this.numbers[k.id] ?? k.reportNumber}
              @sl-input=${(e: Event) => (this.numbers = { ...this.numbers, [k.id]: (e.target as HTMLInputElement).value })}></sl-input>
            <sl-button size="small" ?disabled=${this.busy || !(this.numbers[k.id] ?? "").trim()}
              @click=${() => void this.#act(() => ownerApi.recordReportNumber(k.id, (this.numbers[k.id] ?? "").trim()), t("Recorded the report."))}>${t("Record")}</sl-button>
            <sl-button size="small" variant="danger" outline ?disabled=${this.busy}
              @click=${() => void this.#act(() => ownerApi.closeCase(k.id), t("Closed the case and deleted its evidence."))}>${t("Close the case")}</sl-button>`}
    </div>`;
  }

  override render() {
    const target = this.target ? linkWho(this.target.link) : null;
    return html`<section>
        <h2>${t("Reports")}</h2>
        <sl-select label=${t("Show")} .value=${this.status}
          @sl-change=${(e: Event) => ((this.status = (e.target as HTMLInputElement).value as ReportStatus), void this.run(() => this.#reload()))}>
          <sl-option value="open">${t("Open")}</sl-option>
          <sl-option value="actioned">${t("Handled")}</sl-option>
          <sl-option value="dismissed">${t("Dismissed")}</sl-option>
        </sl-select>
        ${this.outcome()} ${this.outcomeLines.map((line) => html`<p role="status">${line}</p>`)}
        ${this.reports?.length === 0 ? html`<p>${t("No")} ${statusWord(this.status)} ${t("reports.")}</p>` : nothing}
        ${(this.reports ?? []).map((r) => this.#report(r))}
      </section>
      <section>
        <h2>${t("Cases")}</h2>
        ${this.cases?.length === 0 ? html`<p>${t("No cases.")}</p>` : nothing} ${(this.cases ?? []).map((k) => this.#case(k))}
      </section>
      <sl-dialog label=${t("Take the link down?")}>
        <form @submit=${(e: Event) => (e.preventDefault(), void this.#takeDown())}>
          <sl-select label=${t("Why")} .value=${this.why} @sl-change=${(e: Event) => (this.why = (e.target as HTMLInputElement).value)}>
            ${takedownReasons().map(([key, label]) => html`<sl-option value=${key}>${label}</sl-option>`)}
          </sl-select>
          <sl-input label=${t("Note (for you)")} .value=${this.note} @sl-input=${(e: Event) => (this.note = (e.target as HTMLInputElement).value)}></sl-input>
          ${target
            ? html`<p>
                ${t("“{target.link.title ?? target.link.token}” by {target.link.email ?? t(\"a deleted account\")} stops working at once, and its files can't be fetched.", [
                  target.title,
                  target.email,
                ])}
              </p>`
            : nothing}
          <div class="row">
            <sl-button @click=${() => void this.dialog.hide()}>${t("Cancel")}</sl-button>
            <sl-button type="submit" variant="danger" ?disabled=${this.busy}>${t("Take it down")}</sl-button>
          </div>
        </form>
      </sl-dialog>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-owner-safety": OwnerSafety;
  }
}
