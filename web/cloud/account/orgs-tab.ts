import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/input/input.js";
import { LitElement, html, nothing } from "lit";
import { customElement, state } from "lit/decorators.js";
import { Tracking } from "../../base/reactive";
import { screens } from "../../base/screens";
import { t } from "../../i18n/index";
import { accountStore, type AccountOrg } from "../account-store";
import { errorText } from "../errors";
import { looksLikeConfirmationCode, sizeText } from "./format";
import { accountStyles } from "./styles";

// The Account screen's organizations: the ones the user is in, and joining one by its code.

const ROLES: Record<string, string> = {
  admin: "Admin",
  member: "Member",
  viewer: "Viewer (Velmora Library only)",
};

function storageLine(org: AccountOrg): string {
  const used = org.storage.usedBytes ?? 0;
  const perPerson = org.storage.perPersonBytes;
  if (perPerson) return t("· {size(org.storage.usedBytes)} of your {size(org.storage.perPersonBytes)} stored", [sizeText(used), sizeText(perPerson)]);
  return t("· {size( org.storage.usedBytes, )} stored", [sizeText(used)]);
}

@customElement("velmora-account-orgs")
export class AccountOrgs extends Tracking(LitElement) {
  static override styles = accountStyles;

  @state() private code = "";
  @state() private busy = false;
  @state() private message = "";
  @state() private error = "";

  override connectedCallback(): void {
    super.connectedCallback();
    // An invite that came with the page's address fills the field once.
    const pending = accountStore.pendingInvite;
    if (pending) {
      this.code = pending;
      accountStore.pendingInvite = null;
    }
  }

  async #join(event: Event): Promise<void> {
    event.preventDefault();
    this.message = "";
    this.error = "";
    const code = this.code.trim();
    if (accountStore.unconfirmed && looksLikeConfirmationCode(code)) {
      this.error = t("That's the code from your confirmation email. Type it in the box at the top of this screen.");
      return;
    }
    this.busy = true;
    try {
      const { org, leaving } = await accountStore.joinOrg(code);
      const joined = t("You've joined {org?.name ?? t(\"the organization\")}.", [org?.name ?? t("the organization")]);
      this.message = leaving ? `${joined} ${leaving}` : joined;
      this.code = "";
    } catch (error) {
      this.error = errorText(error);
    } finally {
      this.busy = false;
    }
  }

  override render() {
    const orgs = accountStore.me?.orgs ?? [];
    return html`<section>
        <h2>${t("Your organizations")}</h2>
        ${orgs.map(
          (org) => html`<div class="item">
            <span class="name"
              ><strong>${org.name}</strong> · ${t(ROLES[org.role] ?? org.role)} ${storageLine(org)}
              ${org.library ? html` · ${t("Velmora Library")}` : nothing}</span
            >
            <sl-button size="small" @click=${() => void screens.open("org", org.id)}>${org.role === "admin" ? t("Manage") : t("Open")}</sl-button>
          </div>`,
        )}
      </section>
      <section>
        <h2>${t("Join one")}</h2>
        <form class="row" @submit=${this.#join}>
          <sl-input
            class="grow"
            label=${t("Invite code")}
            placeholder="ABCD-1234-EFGH"
            .value=${this.code}
            @sl-input=${(e: Event) => (this.code = (e.target as HTMLInputElement).value)}
          ></sl-input>
          <sl-button type="submit" variant="primary" ?disabled=${this.busy || this.code.trim() === ""}>${t("Join")}</sl-button>
        </form>
        <p class="note">${t("An organization's admins give out its code, or email it to you.")}</p>
        ${this.message ? html`<p class="success" role="status">${this.message}</p>` : nothing}
        ${this.error ? html`<p class="error" role="alert">${this.error}</p>` : nothing}
      </section>`;
  }
}
