import { html, nothing } from "lit";
import { customElement, state } from "lit/decorators.js";
import { t } from "../../i18n/index";
import { CallPart } from "../account/call-part";
import { ownerApi, type AuditEntry } from "./owner-api";
import { auditDetail, auditSentence, auditTime } from "./owner-format";

// Activity: the operators' own log, newest first.

@customElement("velmora-owner-activity")
export class OwnerActivity extends CallPart {
  @state() private entries: AuditEntry[] | null = null;

  override connectedCallback(): void {
    super.connectedCallback();
    void this.run(async () => {
      this.entries = await ownerApi.audit();
    });
  }

  override render() {
    return html`<section>
      <h2>${t("Activity")}</h2>
      ${this.outcome()}
      ${(this.entries ?? []).map((e) => {
        const detail = auditDetail(e.detail);
        return html`<div class="item">
          <span class="note">${auditTime(e)}</span>
          <span class="name">${auditSentence(e.action)} <strong>${e.target}</strong> <span class="note">${t("by ")}${e.actor}</span></span>
          ${detail ? html`<span class="note">${detail}</span>` : nothing}
        </div>`;
      })}
      ${this.entries?.length === 0 ? html`<p>${t("Nothing yet.")}</p>` : nothing}
    </section>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-owner-activity": OwnerActivity;
  }
}
