import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/input/input.js";
import "@shoelace-style/shoelace/dist/components/option/option.js";
import "@shoelace-style/shoelace/dist/components/select/select.js";
import "@shoelace-style/shoelace/dist/components/switch/switch.js";
import { css, html } from "lit";
import { customElement, state } from "lit/decorators.js";
import { t } from "../../i18n/index";
import { accountStyles } from "../account/styles";
import { orgApi, type OrgDomain } from "./org-api";
import { OrgPart } from "./part";

// E-mail domains: adding one, the DNS record that proves the organization holds it, checking
// that record, and letting people at a verified domain join by signing in.

@customElement("velmora-org-domains")
export class OrgDomains extends OrgPart {
  static override styles = [
    accountStyles,
    css`
      dl {
        display: grid;
        grid-template-columns: auto 1fr auto;
        gap: var(--sl-spacing-2x-small) var(--sl-spacing-small);
        align-items: center;
        margin: var(--sl-spacing-x-small) 0;
      }
      dt {
        font-weight: var(--sl-font-weight-semibold);
      }
      dd {
        margin: 0;
        overflow-wrap: anywhere;
        font-family: var(--sl-font-mono);
      }
      .domain {
        display: flex;
        flex-direction: column;
        gap: var(--sl-spacing-x-small);
        padding: var(--sl-spacing-small) 0;
        border-top: 1px solid var(--sl-color-neutral-200);
      }
    `,
  ];

  @state() private domains: OrgDomain[] = [];
  @state() private typed = "";

  override connectedCallback(): void {
    super.connectedCallback();
    void this.run(async () => {
      this.domains = await orgApi.domains(this.record.id);
    });
  }

  #put(d: OrgDomain): void {
    this.domains = this.domains.map((x) => (x.domain === d.domain ? d : x));
  }

  #add(event: Event): void {
    event.preventDefault();
    if (!this.typed.trim()) return;
    void this.run(async () => {
      const d = await orgApi.addDomain(this.record.id, this.typed.trim());
      this.domains = [...this.domains.filter((x) => x.domain !== d.domain), d].sort((a, b) => a.domain.localeCompare(b.domain));
      this.typed = "";
    });
  }

  #change(d: OrgDomain, change: { role: string } | { autoJoin: boolean }): void {
    void this.run(async () => this.#put(await orgApi.changeDomain(this.record.id, d.domain, change)));
  }

  #check(d: OrgDomain): void {
    void this.run(async () => {
      const checked = await orgApi.verifyDomain(this.record.id, d.domain);
      this.#put(checked);
      return t("{d.domain} is verified. Turn on Join by signing in to let people join with it.", [checked.domain]);
    });
  }

  #remove(d: OrgDomain): void {
    void this.run(async () => {
      await orgApi.removeDomain(this.record.id, d.domain);
      this.domains = this.domains.filter((x) => x.domain !== d.domain);
    });
  }

  #copy(text: string): void {
    void navigator.clipboard.writeText(text).then(
      () => {
        this.error = "";
        this.message = t("Copied {text}.", [text]);
      },
      () => (this.error = t("Couldn't copy. Select it and copy it yourself.")),
    );
  }

  #domain(d: OrgDomain) {
    const value = (e: Event) => String((e.target as HTMLInputElement).value);
    return html`<div class="domain">
      <div class="row">
        <strong>${d.domain}</strong>
        <span class=${d.verified ? "success" : "note"}>${d.verified ? t("Verified") : t("Not verified yet")}</span>
      </div>
      <div class="row">
        <sl-select size="small" label=${t("Role for people who join with {d.domain}", [d.domain])} .value=${d.role}
          @sl-change=${(e: Event) => value(e) !== d.role && this.#change(d, { role: value(e) })}>
          <sl-option value="member">${t("Members")}</sl-option>
          <sl-option value="viewer">${t("Viewers")}</sl-option>
        </sl-select>
        <sl-switch ?checked=${d.autoJoin} ?disabled=${!d.verified}
          @sl-change=${(e: Event) => this.#change(d, { autoJoin: (e.target as HTMLInputElement).checked })}>${t("Join by signing in")}</sl-switch>
      </div>
      ${d.verified
        ? html``
        : html`<dl>
              <dt>${t("Type")}</dt>
              <dd>${d.record.type}</dd>
              <span></span>
              <dt>${t("Name")}</dt>
              <dd>${d.record.name}</dd>
              <sl-button size="small" @click=${() => this.#copy(d.record.name)}>${t("Copy the name")}</sl-button>
              <dt>${t("Value")}</dt>
              <dd>${d.record.value}</dd>
              <sl-button size="small" @click=${() => this.#copy(d.record.value)}>${t("Copy the value")}</sl-button>
            </dl>
            <p class="note">${t("Ask IT to add this DNS record, then check it here. It can take a while to show.")}</p>`}
      <div class="row">
        ${d.verified ? html`` : html`<sl-button size="small" variant="primary" ?loading=${this.busy} @click=${() => this.#check(d)}>${t("Check the record")}</sl-button>`}
        <sl-button size="small" variant="danger" outline @click=${() => this.#remove(d)}>${t("Remove {d.domain}", [d.domain])}</sl-button>
      </div>
    </div>`;
  }

  override render() {
    return html`<section>
      <h2>${t("Email domains")}</h2>
      <p class="note">
        ${t("When a domain is verified and Join by signing in is on, anyone with a confirmed address at that domain, or under it, joins by signing in. Verifying needs a DNS record, and only one organization can verify a domain.")}
      </p>
      <form class="row" @submit=${this.#add}>
        <sl-input label=${t("Domain")} placeholder="example.org" .value=${this.typed} @sl-input=${(e: Event) => (this.typed = (e.target as HTMLInputElement).value)}></sl-input>
        <sl-button type="submit" ?disabled=${this.busy || !this.typed.trim()}>${t("Add")}</sl-button>
      </form>
      ${this.outcome()} ${this.domains.map((d) => this.#domain(d))}
    </section>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-org-domains": OrgDomains;
  }
}
