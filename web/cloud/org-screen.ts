import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/icon-button/icon-button.js";
import "@shoelace-style/shoelace/dist/components/tab/tab.js";
import "@shoelace-style/shoelace/dist/components/tab-group/tab-group.js";
import "@shoelace-style/shoelace/dist/components/tab-panel/tab-panel.js";
import { LitElement, html, nothing } from "lit";
import { customElement, property, state } from "lit/decorators.js";
import { Tracking } from "../base/reactive";
import { screens } from "../base/screens";
import { t } from "../i18n/index";
import { accountStore } from "./account-store";
import { sizeText } from "./account/format";
import { accountStyles, screenHeader, screenHost } from "./account/styles";
import { errorText } from "./errors";
import "./org/activity-tab";
import "./org/member-view";
import { orgApi, type OrgRecord } from "./org/org-api";
import "./org/people-tab";
import "./org/settings-tab";
import "./org/storage-tab";

// The Organization screen: its admins manage people, codes, storage and settings, and read the
// activity; other members see their own share.

@customElement("velmora-org-screen")
export class OrgScreen extends Tracking(LitElement) {
  static override styles = [accountStyles, screenHost, screenHeader];

  @property() orgId = "";
  @state() private record: OrgRecord | null = null;
  @state() private error = "";
  /** The tab shown: each tab loads what it shows when it is opened. */
  @state() private tab = "overview";

  override connectedCallback(): void {
    super.connectedCallback();
    void this.reload();
  }

  async reload(): Promise<void> {
    try {
      this.record = await orgApi.get(this.orgId);
      this.error = "";
    } catch (error) {
      this.error = errorText(error);
    }
  }

  #changed = (event: Event) => {
    const record = (event as CustomEvent<OrgRecord | undefined>).detail;
    if (record) this.record = record;
    else void this.reload();
    void accountStore.refresh();
  };

  #overview(o: OrgRecord) {
    const s = o.storage;
    return html`<section>
      ${s
        ? html`<p>${t("{size(plan.storage.usedBytes)} of {size(plan.storage.poolBytes)} used.", [sizeText(s.usedBytes), sizeText(s.poolBytes)])}</p>`
        : nothing}
      <p>${t("You're an admin.")}</p>
    </section>`;
  }

  override render() {
    const o = this.record;
    const admin = o?.role === "admin";
    return html`<header>
        <h1>${o ? (admin ? t("{o.name} (admin)", [o.name]) : o.name) : t("Organization")}</h1>
        <sl-icon-button name="x-lg" label=${t("Close the organization")} @click=${() => screens.closeExtra()}></sl-icon-button>
      </header>
      ${this.error ? html`<p class="error" role="alert">${this.error}</p>` : nothing}
      ${admin && o?.settings?.adminTwoFactor && !accountStore.me?.user.twoFactor
        ? html`<section>
            <p>${t("This organization requires two-step sign-in for admins. Turn it on under Account to manage the organization.")}</p>
            <div class="row"><sl-button variant="primary" @click=${() => void screens.open("account", "settings")}>${t("Go to Account")}</sl-button></div>
          </section>`
        : o === null
          ? html`<p class="note">${t("Loading…")}</p>`
          : !admin
            ? html`<velmora-org-member-view .record=${o} @org-changed=${this.#changed}></velmora-org-member-view>`
            : html`<sl-tab-group @org-changed=${this.#changed} @sl-tab-show=${(e: CustomEvent<{ name: string }>) => (this.tab = e.detail.name)}>
                <sl-tab slot="nav" panel="overview">${t("Overview")}</sl-tab>
                <sl-tab slot="nav" panel="people">${t("People")}</sl-tab>
                <sl-tab slot="nav" panel="storage">${t("Storage")}</sl-tab>
                <sl-tab slot="nav" panel="activity">${t("Activity")}</sl-tab>
                <sl-tab slot="nav" panel="settings">${t("Settings")}</sl-tab>
                <sl-tab-panel name="overview">${this.tab === "overview" ? this.#overview(o) : nothing}</sl-tab-panel>
                <sl-tab-panel name="people">${this.tab === "people" ? html`<velmora-org-people .record=${o}></velmora-org-people>` : nothing}</sl-tab-panel>
                <sl-tab-panel name="storage">${this.tab === "storage" ? html`<velmora-org-storage .record=${o}></velmora-org-storage>` : nothing}</sl-tab-panel>
                <sl-tab-panel name="activity">${this.tab === "activity" ? html`<velmora-org-activity .record=${o}></velmora-org-activity>` : nothing}</sl-tab-panel>
                <sl-tab-panel name="settings">${this.tab === "settings" ? html`<velmora-org-settings .record=${o}></velmora-org-settings>` : nothing}</sl-tab-panel>
              </sl-tab-group>`}`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-org-screen": OrgScreen;
  }
}
