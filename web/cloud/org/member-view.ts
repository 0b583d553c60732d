import { html, nothing } from "lit";
import { customElement } from "lit/decorators.js";
import { t } from "../../i18n/index";
import { accountStore } from "../account-store";
import { sizeText } from "../account/format";
import "./leave-section";
import { OrgPart } from "./part";

// What a member who isn't an admin sees of their organization: their share and leaving.

@customElement("velmora-org-member-view")
export class OrgMemberView extends OrgPart {
  override render() {
    const o = this.record;
    const storage = o.member.storage;
    const entry = accountStore.me?.orgs.find((org) => org.id === o.id);
    const canStore = entry?.storage.canUpload !== false;
    return html`<section>
        <h2>${t("Your share of the storage")}</h2>
        ${o.role === "viewer"
          ? nothing
          : canStore
            ? html`<p>
                  ${storage.perPersonBytes
                    ? t("You can keep up to {size(member.storage.perPersonBytes)} of files in the organization's shared storage.", [sizeText(storage.perPersonBytes)])
                    : t("You can keep files in the organization's shared storage, with no personal limit.")}
                </p>
                <p>
                  ${storage.roomBytes > 0 || storage.perPersonBytes
                    ? t("You have {size(member.storage.usedBytes)} there, and room for {size(member.storage.roomBytes)} more.", [sizeText(storage.usedBytes), sizeText(storage.roomBytes)])
                    : t("You have {size(member.storage.usedBytes)} there.", [sizeText(storage.usedBytes)])}
                </p>
                ${entry?.storage.full ? html`<p class="note">${t("The shared storage is full right now, so new share links stay on your device.")}</p>` : nothing}`
            : accountStore.sharingOff
              ? nothing
              : html`<p>${t("Only admins can keep files in the organization's shared storage.")}</p>`}
        ${accountStore.sharingOff
          ? html`<p class="note">${t("{member.name} has turned off sharing from Velmora, so share links, sync and streaming through Velmora are off for you.", [o.name])}</p>`
          : nothing}
        <p>${o.role === "viewer" ? t("You're a viewer.") : t("You're a member.")}</p>
      </section>
      <velmora-org-leave .record=${o}></velmora-org-leave>`;
  }
}
