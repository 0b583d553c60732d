import "@shoelace-style/shoelace/dist/components/icon-button/icon-button.js";
import "@shoelace-style/shoelace/dist/components/tab/tab.js";
import "@shoelace-style/shoelace/dist/components/tab-group/tab-group.js";
import "@shoelace-style/shoelace/dist/components/tab-panel/tab-panel.js";
import { LitElement, html, nothing } from "lit";
import { customElement, state } from "lit/decorators.js";
import { Tracking } from "../base/reactive";
import { screens } from "../base/screens";
import { t } from "../i18n/index";
import { accountStyles, screenHeader, screenHost } from "./account/styles";
import "./owner/accounts-tab";
import "./owner/activity-tab";
import "./owner/orgs-tab";
import "./owner/safety-tab";
import "./owner/streaming-tab";

// The owner tools: the service's operators find and act on accounts, list organizations, read the
// relay's month, handle reports and cases, and read their own log. Each tab loads when opened.

@customElement("velmora-owner-tools")
export class OwnerTools extends Tracking(LitElement) {
  static override styles = [accountStyles, screenHost, screenHeader];

  @state() private tab = "accounts";

  override render() {
    const panel = (name: string, body: unknown) => html`<sl-tab-panel name=${name}>${this.tab === name ? body : nothing}</sl-tab-panel>`;
    return html`<header>
        <h1>${t("Owner tools")}</h1>
        <sl-icon-button name="x-lg" label=${t("Close the owner tools")} @click=${() => screens.closeExtra()}></sl-icon-button>
      </header>
      <sl-tab-group @sl-tab-show=${(e: CustomEvent<{ name: string }>) => (this.tab = e.detail.name)}>
        <sl-tab slot="nav" panel="accounts">${t("Accounts")}</sl-tab>
        <sl-tab slot="nav" panel="orgs">${t("Organizations")}</sl-tab>
        <sl-tab slot="nav" panel="streaming">${t("Streaming")}</sl-tab>
        <sl-tab slot="nav" panel="safety">${t("Safety")}</sl-tab>
        <sl-tab slot="nav" panel="activity">${t("Activity")}</sl-tab>
        ${panel("accounts", html`<velmora-owner-accounts></velmora-owner-accounts>`)}
        ${panel("orgs", html`<velmora-owner-orgs></velmora-owner-orgs>`)}
        ${panel("streaming", html`<velmora-owner-streaming></velmora-owner-streaming>`)}
        ${panel("safety", html`<velmora-owner-safety></velmora-owner-safety>`)}
        ${panel("activity", html`<velmora-owner-activity></velmora-owner-activity>`)}
      </sl-tab-group>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-owner-tools": OwnerTools;
  }
}
