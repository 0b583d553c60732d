import "@shoelace-style/shoelace/dist/components/input/input.js";
import "@shoelace-style/shoelace/dist/components/option/option.js";
import "@shoelace-style/shoelace/dist/components/radio/radio.js";
import "@shoelace-style/shoelace/dist/components/radio-group/radio-group.js";
import "@shoelace-style/shoelace/dist/components/select/select.js";
import "@shoelace-style/shoelace/dist/components/textarea/textarea.js";
import type SlInput from "@shoelace-style/shoelace/dist/components/input/input.js";
import type SlRadioGroup from "@shoelace-style/shoelace/dist/components/radio-group/radio-group.js";
import type SlSelect from "@shoelace-style/shoelace/dist/components/select/select.js";
import type SlTextarea from "@shoelace-style/shoelace/dist/components/textarea/textarea.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, property } from "lit/decorators.js";
import { t } from "../../i18n/index";

// Who may watch a broadcast's watch page. The picker holds no state of its own
// beyond what it is given; each change is reported for the owner to keep.

export type WatchAccess = "anyone" | "signed-in" | "org" | "invited";

export type WatchAccessChange = { access: WatchAccess; orgId?: string } | { orgId: string } | { invites: string } | { code: string };

/** Longest access code the page accepts. */
export const ACCESS_CODE_MAX = 40;

@customElement("velmora-watch-access-picker")
export class WatchAccessPicker extends LitElement {
  static override styles = css`
    :host {
      display: flex;
      flex-direction: column;
      gap: var(--sl-spacing-small);
    }
    p {
      margin: 0;
      color: var(--sl-color-neutral-600);
      font-size: var(--sl-font-size-small);
    }
  `;

  @property() access: WatchAccess = "anyone";
  @property() orgId = "";
  @property() invites = "";
  @property() code = "";
  /** The user's organizations; "Members of an organization" is offered only with one or more. */
  @property({ attribute: false }) orgs: readonly { id: string; name: string }[] = [];

  /** Called with each change; the same change also goes out as an "access-change" event. */
  onreport: ((change: WatchAccessChange) => void) | undefined;

  #report(change: WatchAccessChange): void {
    this.onreport?.(change);
    this.dispatchEvent(new CustomEvent<WatchAccessChange>("access-change", { detail: change, bubbles: true, composed: true }));
  }

  #chosenOrg(): string {
    return this.orgs.some((o) => o.id === this.orgId) ? this.orgId : (this.orgs[0]?.id ?? "");
  }

  #renderDetail() {
    switch (this.access) {
      case "org":
        if (this.orgs.length > 1)
          return html`<sl-select
            label=${t("Organization")}
            .value=${this.#chosenOrg()}
            @sl-change=${(event: Event) => {
              this.orgId = String((event.target as SlSelect).value);
              this.#report({ orgId: this.orgId });
            }}
            >${this.orgs.map((o) => html`<sl-option value=${o.id}>${o.name}</sl-option>`)}</sl-select
          >`;
        return this.orgs[0] ? html`<p>${t("Members of {orgs[0].name} sign in to watch.", [this.orgs[0].name])}</p>` : nothing;
      case "signed-in":
        return html`<p>${t("Viewers sign in to Velmora to watch.")}</p>`;
      case "invited":
        return html`<sl-textarea
            label=${t("Invited emails")}
            help-text=${t("One per line, or separated by commas. To watch, each person enters their address on the page to get a code, or signs in with it.")}
            rows="3"
            .value=${this.invites}
            @sl-input=${(event: Event) => {
              this.invites = (event.target as SlTextarea).value;
              this.#report({ invites: this.invites });
            }}
          ></sl-textarea>
          <sl-input
            label=${t("Access code")}
            help-text=${t("Optional. Anyone with this code can watch, even without an invite.")}
            maxlength=${ACCESS_CODE_MAX}
            .value=${this.code}
            @sl-input=${(event: Event) => {
              this.code = (event.target as SlInput).value.slice(0, ACCESS_CODE_MAX);
              this.#report({ code: this.code });
            }}
          ></sl-input>`;
      default:
        return nothing;
    }
  }

  override render() {
    return html`<sl-radio-group
        label=${t("Who can watch")}
        .value=${this.access}
        @sl-change=${(event: Event) => {
          this.access = (event.target as SlRadioGroup).value as WatchAccess;
          this.#report(this.access === "org" ? { access: "org", orgId: this.#chosenOrg() } : { access: this.access });
        }}
      >
        <sl-radio value="anyone">${t("Anyone with the link")}</sl-radio>
        <sl-radio value="signed-in">${t("Signed-in Velmora accounts")}</sl-radio>
        ${this.orgs.length > 0 ? html`<sl-radio value="org">${t("Members of an organization")}</sl-radio>` : nothing}
        <sl-radio value="invited">${t("Invited viewers")}</sl-radio>
      </sl-radio-group>
      ${this.#renderDetail()}`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-watch-access-picker": WatchAccessPicker;
  }
}
