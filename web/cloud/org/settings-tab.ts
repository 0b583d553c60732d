import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/checkbox/checkbox.js";
import "@shoelace-style/shoelace/dist/components/input/input.js";
import type SlCheckbox from "@shoelace-style/shoelace/dist/components/checkbox/checkbox.js";
import { html } from "lit";
import { customElement, state } from "lit/decorators.js";
import { t } from "../../i18n/index";
import "./leave-section";
import { orgApi, type OrgSettings } from "./org-api";
import { OrgPart } from "./part";

// The organization's Settings tab: its name, two-step sign-in for admins, sharing, and leaving.

@customElement("velmora-org-settings")
export class OrgSettingsTab extends OrgPart {
  @state() private name = "";

  override connectedCallback(): void {
    super.connectedCallback();
    this.name = this.record.name;
  }

  #rename(event: Event): void {
    event.preventDefault();
    const name = this.name.trim();
    if (!name || name === this.record.name) return;
    void this.run(async () => this.changed(await orgApi.update(this.record.id, { name })));
  }

  #flag(key: keyof Pick<OrgSettings, "adminTwoFactor" | "sharingOff">, event: Event): void {
    const box = event.target as SlCheckbox;
    void this.run(async () => this.changed(await orgApi.update(this.record.id, { [key]: box.checked }))).then((ok) => {
      if (!ok) box.checked = !box.checked;
    });
  }

  override render() {
    const s = this.record.settings;
    return html`${this.outcome()}
      <section>
        <h3>${t("Organization's name")}</h3>
        <form class="row" @submit=${this.#rename}>
          <sl-input class="grow" .value=${this.name} @sl-input=${(e: Event) => (this.name = (e.target as HTMLInputElement).value)}></sl-input>
          <sl-button type="submit" ?disabled=${this.busy}>${t("Rename")}</sl-button>
        </form>
      </section>
      <section>
        <h3>${t("Two-step sign-in for admins")}</h3>
        <sl-checkbox ?checked=${s?.adminTwoFactor ?? false} @sl-change=${(e: Event) => this.#flag("adminTwoFactor", e)}
          help-text=${t("Admins without it can't manage the organization until they turn it on under Account.")}>${t("Admins must use two-step sign-in")}</sl-checkbox>
      </section>
      <section>
        <h3>${t("Sharing from Velmora")}</h3>
        <sl-checkbox class="sharing" ?checked=${s?.sharingOff ?? false} @sl-change=${(e: Event) => this.#flag("sharingOff", e)}
          help-text=${t("With it on, people in the organization can't share links, sync, stream through Velmora or keep anything in its storage, even if they are in another organization.")}
          >${t("Turn off sharing from Velmora for everyone in {plan.name}", [this.record.name])}</sl-checkbox>
      </section>
      <velmora-org-leave .record=${this.record} .leaving=${s?.leaving}></velmora-org-leave>`;
  }
}
