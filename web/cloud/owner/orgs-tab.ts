import "@shoelace-style/shoelace/dist/components/input/input.js";
import { html, nothing } from "lit";
import { customElement, state } from "lit/decorators.js";
import { t } from "../../i18n/index";
import { CallPart } from "../account/call-part";
import { sizeText } from "../account/format";
import { ownerApi, type OrgListEntry } from "./owner-api";

// Organizations: every organization on the service, narrowed by name as the operator types.

@customElement("velmora-owner-orgs")
export class OwnerOrgs extends CallPart {
  @state() private orgs: OrgListEntry[] | null = null;
  @state() private q = "";

  override connectedCallback(): void {
    super.connectedCallback();
    void this.run(async () => {
      this.orgs = await ownerApi.orgs();
    });
  }

  override render() {
    const q = this.q.trim().toLowerCase();
    const shown = (this.orgs ?? []).filter((o) => o.name.toLowerCase().includes(q));
    return html`<section>
      <h2>${t("Organizations")}</h2>
      <sl-input label=${t("Find an organization")} placeholder=${t("Name")} .value=${this.q} @sl-input=${(e: Event) => (this.q = (e.target as HTMLInputElement).value)}></sl-input>
      ${this.outcome()}
      ${shown.map(
        (o) => html`<div class="item">
          <span class="name">${o.name}</span>
          <span class="note">${o.members === 1 ? t("1 person") : t("{n} people", [o.members])} · ${sizeText(o.poolBytes)}</span>
          ${o.sharingOff ? html`<span class="note">${t("Sharing is off.")}</span>` : nothing}
        </div>`,
      )}
      ${this.orgs !== null && shown.length === 0 ? html`<p>${t("No organizations.")}</p>` : nothing}
    </section>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-owner-orgs": OwnerOrgs;
  }
}
