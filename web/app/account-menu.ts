import "@shoelace-style/shoelace/dist/components/avatar/avatar.js";
import "@shoelace-style/shoelace/dist/components/badge/badge.js";
import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/divider/divider.js";
import "@shoelace-style/shoelace/dist/components/dropdown/dropdown.js";
import "@shoelace-style/shoelace/dist/components/icon/icon.js";
import "@shoelace-style/shoelace/dist/components/menu/menu.js";
import "@shoelace-style/shoelace/dist/components/menu-item/menu-item.js";
import "@shoelace-style/shoelace/dist/components/menu-label/menu-label.js";
import "@shoelace-style/shoelace/dist/components/tooltip/tooltip.js";
import type SlMenuItem from "@shoelace-style/shoelace/dist/components/menu-item/menu-item.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement } from "lit/decorators.js";
import { accountStore, type AccountOrg } from "../cloud/account-store";
import { cloudEnabled } from "../base/origin";
import { SignInDialog } from "../cloud/sign-in-dialog";
import { t } from "../i18n/index";
import { Tracking } from "../base/reactive";
import { screens } from "../base/screens";
import { SettingsDialog } from "../base/settings/opener";
import { openExternal, websiteOrigin } from "../base/site";

/** An organization the user administers that is inactive or out of storage. */
export const needsAttention = (org: AccountOrg) => org.role === "admin" && (!org.active || org.storage.full);

/** The account menu at the right of the header. */
@customElement("velmora-account-menu")
export class AccountMenu extends Tracking(LitElement) {
  static override styles = css`
    .trigger {
      position: relative;
    }
    .dot {
      position: absolute;
      top: 2px;
      right: 2px;
      width: 8px;
      height: 8px;
      border-radius: 50%;
      background: var(--sl-color-warning-600);
      pointer-events: none;
    }
    sl-avatar {
      --size: 1.5rem;
    }
    .email {
      overflow: hidden;
      text-overflow: ellipsis;
    }
  `;

  #label(): string {
    const me = accountStore.me;
    if (accountStore.signedIn && me) {
      const name = me.user.name;
      if (accountStore.impersonating) return t("Viewing as {me.user.name}", [name]);
      if (accountStore.status === "offline") return t("{me.user.name} (offline)", [name]);
      if (me.orgs.some(needsAttention)) return t("{me.user.name}: an organization needs attention", [name]);
      return name;
    }
    return cloudEnabled ? t("Sign in, settings and help") : t("Settings and help");
  }

  #icon() {
    if (accountStore.impersonating) return html`<sl-icon name="eye"></sl-icon>`;
    if (accountStore.signedIn && accountStore.status === "offline") return html`<sl-icon name="cloud-slash"></sl-icon>`;
    if (cloudEnabled) {
      const picture = accountStore.signedIn ? accountStore.picture : null;
      return picture ? html`<sl-avatar image=${picture} label=""></sl-avatar>` : html`<sl-icon name="person-circle"></sl-icon>`;
    }
    return html`<sl-icon name="gear"></sl-icon>`;
  }

  #select(event: CustomEvent<{ item: SlMenuItem }>): void {
    const value = event.detail.item.value;
    if (value === "account") void screens.open("account");
    else if (value === "admin") void screens.open("admin");
    else if (value.startsWith("org:")) void screens.open("org", value.slice(4));
    else if (value === "sign-in") SignInDialog.open("signIn");
    else if (value === "settings") SettingsDialog.show();
    else if (value === "help") void openExternal(new URL("/help", websiteOrigin).href).catch(() => {});
    else if (value === "sign-out") void accountStore.signOut();
  }

  override render() {
    const me = accountStore.signedIn ? accountStore.me : null;
    const label = this.#label();
    const administered = me ? me.orgs.filter((org) => org.role === "admin") : [];
    const attention = administered.some(needsAttention);
    // The button itself is the trigger: the menu is placed under the trigger's box, and a tooltip
    // wrapper has none of its own (it would open the menu at the window's corner).
    return html`<sl-dropdown placement="bottom-end">
      <sl-button slot="trigger" class="trigger" variant="text" size="large" aria-label=${label} title=${label}>
        ${this.#icon()}${attention ? html`<span class="dot"></span>` : nothing}
      </sl-button>
      <sl-menu @sl-select=${(event: CustomEvent<{ item: SlMenuItem }>) => this.#select(event)}>
        ${me
          ? html`<sl-menu-label class="email">${me.user.email}</sl-menu-label>
              <sl-menu-item value="account">${t("Account")}</sl-menu-item>
              ${administered.map(
                (org) =>
                  html`<sl-menu-item value=${`org:${org.id}`}
                    >${org.name}${needsAttention(org)
                      ? html`<sl-badge slot="suffix" variant="warning" pill>!</sl-badge>`
                      : nothing}</sl-menu-item
                  >`,
              )}
              ${me.admin ? html`<sl-menu-item value="admin">${t("Owner tools")}</sl-menu-item>` : nothing}`
          : cloudEnabled
            ? html`<sl-menu-item value="sign-in">${t("Sign in")}</sl-menu-item>`
            : nothing}
        <sl-menu-item value="settings">${t("Settings")}</sl-menu-item>
        <sl-menu-item value="help"
          >${t("Help")}<sl-icon slot="suffix" name="box-arrow-up-right" label=${t("Opens in your browser")}></sl-icon
        ></sl-menu-item>
        ${me
          ? html`<sl-divider></sl-divider>
              <sl-menu-item value="sign-out">${accountStore.impersonating ? t("Stop viewing as them") : t("Sign out")}</sl-menu-item>`
          : nothing}
      </sl-menu>
    </sl-dropdown>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-account-menu": AccountMenu;
  }
}
