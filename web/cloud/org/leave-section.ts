import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import type SlDialog from "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import { html } from "lit";
import { customElement, property, query } from "lit/decorators.js";
import { screens } from "../../base/screens";
import { t } from "../../i18n/index";
import { accountStore } from "../account-store";
import { LEAVING_GRACE_DAYS } from "./leaving";
import { orgApi } from "./org-api";
import { OrgPart } from "./part";

// Leaving the organization, for admins and members alike.

export function leavingNote(orgName: string, leaving: string | undefined): string {
  return leaving === "goes"
    ? t("Files you shared in the organization's storage move to your own storage, as many as fit. The rest stay there for {LEAVING_GRACE_DAYS} days, still yours, and are then deleted unless you make room and move them.", [LEAVING_GRACE_DAYS])
    : t("Files you shared in the organization's storage stay with {orgName}. Their share links keep working, and the admins look after them. Joining again doesn't give them back.", [orgName]);
}

@customElement("velmora-org-leave")
export class OrgLeave extends OrgPart {
  @property() leaving: string | undefined;
  @query("sl-dialog") private dialog!: SlDialog;

  async #leave(): Promise<void> {
    const userId = accountStore.me?.user.userId;
    if (!userId) return;
    const left = await this.run(async () => {
      await orgApi.removeMember(this.record.id, userId);
    });
    await this.dialog.hide();
    if (left) {
      await accountStore.refresh();
      void screens.open("account", "orgs");
    }
  }

  override render() {
    const name = this.record.name;
    return html`<section>
      <h3>${t("Leave")}</h3>
      ${this.record.role === "admin" ? html`<p class="note">${t("An organization needs an admin, so another admin must exist first.")}</p>` : ""}
      <p class="note">${leavingNote(name, this.leaving)}</p>
      <div class="row"><sl-button variant="danger" outline @click=${() => void this.dialog.show()}>${t("Leave {plan.name}", [name])}</sl-button></div>
      ${this.outcome()}
      <sl-dialog label=${t("Leave {orgName}?", [name])}>
        <p>${leavingNote(name, this.leaving)}</p>
        <sl-button slot="footer" @click=${() => void this.dialog.hide()}>${t("Stay")}</sl-button>
        <sl-button slot="footer" variant="danger" ?loading=${this.busy} @click=${() => void this.#leave()}>${t("Leave")}</sl-button>
      </sl-dialog>
    </section>`;
  }
}
