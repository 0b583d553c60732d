import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/input/input.js";
import "@shoelace-style/shoelace/dist/components/radio/radio.js";
import "@shoelace-style/shoelace/dist/components/radio-group/radio-group.js";
import { html, nothing } from "lit";
import { customElement, state } from "lit/decorators.js";
import { t } from "../../i18n/index";
import { sizeText } from "../account/format";
import { saveBlobAs } from "../share/save-file";
import "./files-section";
import { LEAVING_GRACE_DAYS } from "./leaving";
import { orgApi, type UsagePerson } from "./org-api";
import { OrgPart } from "./part";
import { usageCsv, usageFileName } from "./usage-csv";

// The Storage tab: the pool's use, who may store, what leavers' files do, each person's share,
// and who uses how much.

@customElement("velmora-org-storage")
export class OrgStorage extends OrgPart {
  @state() private uploads = "everyone";
  @state() private leaving = "stays";
  @state() private shareGb = "";
  @state() private people: UsagePerson[] = [];

  override connectedCallback(): void {
    super.connectedCallback();
    const s = this.record.settings;
    this.uploads = s?.uploads ?? "everyone";
    this.leaving = s?.leaving ?? "stays";
    this.shareGb = s?.perPersonBytes ? String(s.perPersonBytes / 1e9) : "";
    void this.run(async () => {
      this.people = await orgApi.usage(this.record.id);
    });
  }

  #save(event: Event): void {
    event.preventDefault();
    const gb = Number(this.shareGb);
    const perPersonBytes = this.shareGb.trim() === "" || !(gb > 0) ? null : Math.round(gb * 1e9);
    void this.run(async () => {
      const record = await orgApi.update(this.record.id, { uploads: this.uploads as "everyone", leaving: this.leaving as "stays", perPersonBytes });
      this.changed(record);
      return t("Saved.");
    });
  }

  #download(): void {
    void this.run(async () => {
      await saveBlobAs(usageFileName(this.record.name), new Blob([usageCsv(this.people)], { type: "text/csv" }));
    });
  }

  #who(p: UsagePerson, total: number) {
    const name = p.member ? p.name : p.name === null ? t("A deleted account") : t("{name} (left; now belongs to {plan.name})", [p.name, this.record.name]);
    const share = total > 0 ? `${Math.round((p.bytes / total) * 100)}%` : "0%";
    return html`<tr>
      <td>${name}</td>
      <td>${p.files}</td>
      <td>${sizeText(p.bytes)}</td>
      <td>${share}</td>
      <td>${p.limitBytes === null ? "" : sizeText(p.limitBytes)}</td>
    </tr>`;
  }

  override render() {
    const s = this.record.storage;
    const value = (e: Event) => String((e.target as HTMLInputElement).value);
    const total = this.people.reduce((sum, p) => sum + p.bytes, 0);
    return html`${this.outcome()}
      <section>
        <h2>${t("Storage")}</h2>
        ${s
          ? html`<p>
              ${t("{size(plan.storage.usedBytes)} of {size(plan.storage.poolBytes)} used.", [sizeText(s.usedBytes), sizeText(s.poolBytes)])}
              ${s.perPersonBytes ? t("Each person can keep up to {size}.", [sizeText(s.perPersonBytes)]) : nothing}
            </p>`
          : nothing}
        <form @submit=${this.#save}>
          <sl-radio-group label=${t("Who can store files here")} .value=${this.uploads} @sl-change=${(e: Event) => (this.uploads = value(e))}>
            <sl-radio value="everyone">${t("Everyone in the organization")}</sl-radio>
            <sl-radio value="admins">${t("Only admins")}</sl-radio>
          </sl-radio-group>
          <sl-radio-group label=${t("When someone leaves, what they shared here")} .value=${this.leaving} @sl-change=${(e: Event) => (this.leaving = value(e))}>
            <sl-radio value="stays">${t("Stays with {plan.name}", [this.record.name])}</sl-radio>
            <sl-radio value="goes">${t("Goes with them")}</sl-radio>
          </sl-radio-group>
          <p class="note">
            ${this.leaving === "stays"
              ? t("Their files and share links stay and keep working, and admins look after them. People are told when they join.")
              : t("Their files move to their own storage. What doesn't fit stays here for {LEAVING_GRACE_DAYS} days, then it's deleted. People are told when they join.", [LEAVING_GRACE_DAYS])}
          </p>
          <sl-input label=${t("Limit each person's share")} help-text=${t("Each person's share, in GB")} type="number" min="0" step="0.1"
            .value=${this.shareGb} @sl-input=${(e: Event) => (this.shareGb = value(e))}></sl-input>
          <div class="row"><sl-button type="submit" variant="primary" ?disabled=${this.busy}>${t("Save")}</sl-button></div>
        </form>
      </section>
      <section>
        <h2>${t("Who uses it")}</h2>
        <table>
          <thead>
            <tr><th>${t("Person")}</th><th>${t("Files")}</th><th>${t("Stored")}</th><th>${t("Of the total")}</th><th>${t("Limit")}</th></tr>
          </thead>
          <tbody>${this.people.map((p) => this.#who(p, total))}</tbody>
        </table>
        <div class="row"><sl-button @click=${this.#download}>${t("Download as a spreadsheet")}</sl-button></div>
      </section>
      <velmora-org-files .record=${this.record}></velmora-org-files>`;
  }
}
