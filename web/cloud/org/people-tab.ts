import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import "@shoelace-style/shoelace/dist/components/input/input.js";
import "@shoelace-style/shoelace/dist/components/option/option.js";
import "@shoelace-style/shoelace/dist/components/radio/radio.js";
import "@shoelace-style/shoelace/dist/components/radio-group/radio-group.js";
import "@shoelace-style/shoelace/dist/components/select/select.js";
import type SlDialog from "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import { html, nothing } from "lit";
import { customElement, query, state } from "lit/decorators.js";
import { t } from "../../i18n/index";
import { accountStore } from "../account-store";
import { dayText, sizeText } from "../account/format";
import "./domains-section";
import "./invites-section";
import { orgApi, type OrgMember } from "./org-api";
import { OrgPart } from "./part";

// The People tab: members and viewers with their role, storage and limit, the invite codes and
// the e-mail domains.

const VIA: Record<string, string> = { code: "Invite code", domain: "Email domain", admin: "Added by Velmora" };

/** A person's storage as the admins read it. */
export function storageOf(m: OrgMember): string {
  if (m.effectiveLimitBytes === null) return t("{size(m.usedBytes)} stored", [sizeText(m.usedBytes)]);
  if (m.limitBytes !== null)
    return t("{size(m.usedBytes)} of {size(m.effectiveLimitBytes)} (their own limit)", [sizeText(m.usedBytes), sizeText(m.effectiveLimitBytes)]);
  return t("{size(m.usedBytes)} of {size(m.effectiveLimitBytes)}", [sizeText(m.usedBytes), sizeText(m.effectiveLimitBytes)]);
}

@customElement("velmora-org-people")
export class OrgPeople extends OrgPart {
  @query("sl-dialog") private dialog!: SlDialog;
  @state() private people: OrgMember[] = [];
  @state() private editing: OrgMember | null = null;
  @state() private ownLimit = false;
  @state() private limitGb = "";

  override connectedCallback(): void {
    super.connectedCallback();
    void this.load();
  }

  async load(): Promise<void> {
    await this.run(async () => {
      this.people = await orgApi.members(this.record.id);
    });
  }

  #role(m: OrgMember, role: string): void {
    if (role === m.role) return;
    void this.run(async () => {
      await orgApi.setMember(this.record.id, m.userId, { role });
      await this.load();
      this.changed();
    });
  }

  #remove(m: OrgMember): void {
    void this.run(async () => {
      await orgApi.removeMember(this.record.id, m.userId);
      await this.load();
    });
  }

  async #editLimit(m: OrgMember): Promise<void> {
    this.editing = m;
    this.ownLimit = m.limitBytes !== null;
    this.limitGb = m.limitBytes !== null ? String(m.limitBytes / 1e9) : "";
    await this.updateComplete;
    await this.dialog.show();
  }

  #limitBytes(): number | null {
    if (!this.ownLimit) return null;
    const gb = Number(this.limitGb);
    return Number.isFinite(gb) && gb >= 0 && this.limitGb.trim() !== "" ? Math.round(gb * 1e9) : null;
  }

  async #saveLimit(): Promise<void> {
    const person = this.editing;
    if (!person) return;
    const limitBytes = this.#limitBytes();
    if (this.ownLimit && limitBytes === null) return;
    const done = await this.run(async () => {
      await orgApi.setMember(this.record.id, person.userId, { limitBytes });
      await this.load();
      return limitBytes === null
        ? t("{person.name} now has the organization's limit.", [person.name])
        : t("{person.name} can now store up to {size(limitBytes)}.", [person.name, sizeText(limitBytes)]);
    });
    if (done) await this.dialog.hide();
  }

  #row(m: OrgMember) {
    const self = m.userId === accountStore.me?.user.userId;
    return html`<div class="item">
      <span class="name">
        <strong>${m.name}</strong> <span class="note">${m.email}</span><br />
        <span class="note">${t("{via[m.via]}, {day(m.joinedAt)}", [t(VIA[m.via] ?? m.via), dayText(m.joinedAt)])} · ${storageOf(m)}</span>
      </span>
      ${self
        ? html`<span class="note">${t("To leave, use the Settings tab")}</span>`
        : html`<sl-select size="small" label=${t("Role of {name}", [m.name])} .value=${m.role}
              @sl-change=${(e: Event) => this.#role(m, String((e.target as HTMLSelectElement).value))}>
              <sl-option value="member">${t("Member")}</sl-option>
              <sl-option value="admin">${t("Admin")}</sl-option>
              <sl-option value="viewer">${t("Viewer")}</sl-option>
            </sl-select>
            ${m.role === "viewer"
              ? nothing
              : html`<sl-button size="small" @click=${() => void this.#editLimit(m)}>${t("Storage limit of {name}", [m.name])}</sl-button>`}
            <sl-button size="small" variant="danger" outline @click=${() => this.#remove(m)}>${t("Remove {m.name}", [m.name])}</sl-button>`}
    </div>`;
  }

  #dialog() {
    const person = this.editing;
    const orgLimit = this.record.storage?.perPersonBytes ?? null;
    const limitBytes = this.#limitBytes();
    return html`<sl-dialog label=${t("Storage limit")}>
      ${person
        ? html`<form @submit=${(e: Event) => (e.preventDefault(), void this.#saveLimit())}>
            <sl-radio-group .value=${this.ownLimit ? "own" : "org"} @sl-change=${(e: Event) => (this.ownLimit = (e.target as HTMLInputElement).value === "own")}>
              <sl-radio value="org"
                >${t("The organization's")}
                (${orgLimit === null ? t("no limit") : t("{size}, the same as everyone else", [sizeText(orgLimit)])})</sl-radio
              >
              <sl-radio value="own">${t("Their own")}</sl-radio>
            </sl-radio-group>
            ${this.ownLimit
              ? html`<sl-input label=${t("Up to (GB)")} type="number" min="0" step="0.1" .value=${this.limitGb}
                  @sl-input=${(e: Event) => (this.limitGb = (e.target as HTMLInputElement).value)}></sl-input>`
              : nothing}
            <p>${t("They have {size(person.usedBytes)} stored here.", [sizeText(person.usedBytes)])}</p>
            ${limitBytes !== null && limitBytes < person.usedBytes
              ? html`<p class="note">${t("That's less than they've stored. They can't add more until they're under the limit, but nothing is deleted.")}</p>`
              : nothing}
          </form>`
        : nothing}
      <sl-button slot="footer" @click=${() => void this.dialog.hide()}>${t("Cancel")}</sl-button>
      <sl-button slot="footer" variant="primary" ?loading=${this.busy} @click=${() => void this.#saveLimit()}>${t("Save")}</sl-button>
    </sl-dialog>`;
  }

  override render() {
    const members = this.people.filter((p) => p.role !== "viewer");
    const viewers = this.people.filter((p) => p.role === "viewer");
    return html`${this.outcome()}
      <section>
        <h2>${t("People")}</h2>
        ${members.map((m) => this.#row(m))}
      </section>
      <section>
        <h2>${t("Viewers ({viewers.length})", [viewers.length])}</h2>
        <p class="note">
          ${t("Viewers can watch, comment and follow in the organization's Velmora Library. Making a viewer a member gives them a place among the members.")}
        </p>
        ${viewers.map((m) => this.#row(m))}
      </section>
      <velmora-org-invites .record=${this.record}></velmora-org-invites>
      <velmora-org-domains .record=${this.record}></velmora-org-domains>
      ${this.#dialog()}`;
  }
}
