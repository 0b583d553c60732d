import "@shoelace-style/shoelace/dist/components/button/button.js";
import { html, nothing } from "lit";
import { customElement, state } from "lit/decorators.js";
import { t } from "../../i18n/index";
import { activityActor, activitySentence, activityTime } from "./activity";
import { orgApi, type ActivityEntry } from "./org-api";
import { OrgPart } from "./part";

// The Activity tab: what admins did and who joined or left, newest first, page by page.

@customElement("velmora-org-activity")
export class OrgActivity extends OrgPart {
  @state() private entries: ActivityEntry[] = [];
  @state() private next: string | null = null;
  @state() private loaded = false;

  override connectedCallback(): void {
    super.connectedCallback();
    void this.#load(null);
  }

  async #load(before: string | null): Promise<void> {
    await this.run(async () => {
      const page = await orgApi.activity(this.record.id, before);
      this.entries = before === null ? page.entries : [...this.entries, ...page.entries];
      this.next = page.next;
      this.loaded = true;
    });
  }

  override render() {
    return html`<section>
      <h2>${t("Activity")}</h2>
      <p class="note">${t("A record of what admins did here and who joined or left, newest first. No one can change it.")}</p>
      ${this.outcome()}
      ${this.entries.map(
        (e) => html`<div class="item">
          <span class="note">${activityTime(e.at)}</span>
          <span class="name"
            ><strong>${activityActor(e)}</strong> ${activitySentence(e)}
            ${e.byOperator ? html`<span class="note">${t("(Velmora support, acting as them.)")}</span>` : nothing}</span
          >
        </div>`,
      )}
      ${this.loaded && this.entries.length === 0 ? html`<p>${t("Nothing yet.")}</p>` : nothing}
      ${this.next ? html`<div class="row"><sl-button ?disabled=${this.busy} @click=${() => void this.#load(this.next)}>${t("Show earlier")}</sl-button></div>` : nothing}
    </section>`;
  }
}
