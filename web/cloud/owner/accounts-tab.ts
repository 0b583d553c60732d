import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/checkbox/checkbox.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import "@shoelace-style/shoelace/dist/components/input/input.js";
import type SlDialog from "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import { html, nothing } from "lit";
import { customElement, query, state } from "lit/decorators.js";
import { t } from "../../i18n/index";
import { accountStore } from "../account-store";
import { CallPart } from "../account/call-part";
import { dayText, sizeText } from "../account/format";
import { ownerApi, type AccountDetail, type FoundAccount } from "./owner-api";
import { orgsText } from "./owner-format";

// Accounts: find one by address or name, read its detail and act on it. Every action reloads the
// detail, so what shows is what the service now holds.

const defaultHoldDays = 90;

@customElement("velmora-owner-accounts")
export class OwnerAccounts extends CallPart {
  @query("#close") private closeDialog!: SlDialog;
  @query("#hold") private holdDialog!: SlDialog;
  @state() private q = "";
  @state() private found: FoundAccount[] | null = null;
  @state() private picked: AccountDetail | null = null;
  @state() private reason = "";
  @state() private preserve = false;
  @state() private reference = "";
  @state() private days = String(defaultHoldDays);

  async #find(): Promise<void> {
    await this.run(async () => {
      this.found = await ownerApi.findAccounts(this.q);
    });
  }

  async #pick(id: string): Promise<void> {
    await this.run(async () => {
      this.picked = await ownerApi.account(id);
    });
  }

  /** Runs an action on the picked account, then reloads it; `done` is the sentence shown. */
  async #act(action: (id: string) => Promise<unknown>, done: string): Promise<boolean> {
    const picked = this.picked;
    if (!picked) return false;
    return this.run(async () => {
      try {
        await action(picked.user.id);
        return done;
      } finally {
        this.picked = await ownerApi.account(picked.user.id).catch(() => this.picked);
      }
    });
  }

  async #close(): Promise<void> {
    const p = this.picked;
    if (!p) return;
    if (await this.#act((id) => ownerApi.close(id, this.reason, this.preserve), t("Closed {whom}.", [p.user.email]))) void this.closeDialog.hide();
  }

  async #hold(): Promise<void> {
    const p = this.picked;
    if (!p) return;
    const days = Number(this.days) || defaultHoldDays;
    if (await this.#act((id) => ownerApi.hold(id, this.reference.trim(), days), t("Holding the data of {held}. Release it under Safety, Cases.", [p.user.email])))
      void this.holdDialog.hide();
  }

  #detail(p: AccountDetail) {
    const who = p.user.email;
    const orgs = orgsText(p.organizations);
    return html`<section aria-label=${who}>
      <h3>${p.user.emailVerified ? t("{picked.user.email} (confirmed)", [who]) : who} <span class="note">${t("· since {day(picked.user.createdAt)}", [dayText(p.user.createdAt)])}</span></h3>
      <p>
        ${t("{size(picked.storage.usedBytes)} stored of its own", [sizeText(p.storage.usedBytes)])}${orgs ? html` ${t("in {orgsText(picked.organizations)}", [orgs])}` : nothing}
        ${p.moderation.strikes ? html` ${t("· {picked.moderation.strikes} strikes", [p.moderation.strikes])}` : nothing}
      </p>
      ${p.moderation.closed ? html`<p class="note">${t("The account is closed.")}</p>` : nothing}
      ${p.moderation.held ? html`<p class="note">${t("Its data is held for a legal request.")}</p>` : nothing}
      <div class="row">
        <sl-button ?disabled=${this.busy || p.moderation.closed} @click=${() => void this.run(() => accountStore.impersonate(p.user.id))}
          >${t("View the app as {picked.user.name}", [p.user.name])}</sl-button
        >
        ${p.user.emailVerified
          ? nothing
          : html`<sl-button ?disabled=${this.busy} @click=${() => void this.#act(ownerApi.confirmEmail, t("The email of {who} is confirmed.", [who]))}>${t("Confirm their email")}</sl-button>`}
        <sl-button ?disabled=${this.busy} @click=${() => void this.#act(ownerApi.sendReset, t("Sent a code to reset the password to {who}.", [who]))}
          >${t("Email a password reset code")}</sl-button
        >
        <sl-button ?disabled=${this.busy} @click=${() => void this.#act(ownerApi.signOut, t("{who} is signed out everywhere.", [who]))}>${t("Sign out everywhere")}</sl-button>
        ${p.moderation.closed
          ? html`<sl-button ?disabled=${this.busy} @click=${() => void this.#act(ownerApi.reopen, t("Reopened {whom}.", [who]))}>${t("Reopen the account")}</sl-button>`
          : html`<sl-button variant="danger" outline ?disabled=${this.busy} @click=${() => ((this.reason = ""), (this.preserve = false), void this.closeDialog.show())}
              >${t("Close the account…")}</sl-button
            >`}
        <sl-button ?disabled=${this.busy} @click=${() => ((this.reference = ""), (this.days = String(defaultHoldDays)), void this.holdDialog.show())}
          >${t("Hold for a legal request…")}</sl-button
        >
      </div>
    </section>`;
  }

  override render() {
    const p = this.picked;
    return html`<section>
        <h2>${t("Find an account")}</h2>
        <form class="row" @submit=${(e: Event) => (e.preventDefault(), void this.#find())}>
          <sl-input class="grow" label=${t("Email or name")} .value=${this.q} @sl-input=${(e: Event) => (this.q = (e.target as HTMLInputElement).value)}></sl-input>
          <sl-button type="submit" variant="primary" ?disabled=${this.busy || this.q.trim() === ""}>${t("Find")}</sl-button>
        </form>
        ${this.found?.length === 0 ? html`<p>${t("No accounts found.")}</p>` : nothing}
        ${(this.found ?? []).map(
          (u) => html`<div class="item">
            <span class="name">${u.name} · ${u.email}${u.closed ? html` <span class="note">${t("(closed)")}</span>` : nothing}</span>
            <sl-button size="small" ?disabled=${this.busy} @click=${() => void this.#pick(u.id)}>${t("Open")}</sl-button>
          </div>`,
        )}
      </section>
      ${this.outcome()} ${p ? this.#detail(p) : html`<p class="note">${t("Pick an account.")}</p>`}
      <sl-dialog id="close" label=${t("Close this account?")}>
        <form @submit=${(e: Event) => (e.preventDefault(), void this.#close())}>
          <p>${t("{picked?.user.email} can't sign in, nothing they stored is served, and their share links go down. You can reopen it later.", [p?.user.email ?? ""])}</p>
          <sl-input label=${t("Why (for you)")} .value=${this.reason} @sl-input=${(e: Event) => (this.reason = (e.target as HTMLInputElement).value)}></sl-input>
          <sl-checkbox .checked=${this.preserve} @sl-change=${(e: Event) => (this.preserve = (e.target as HTMLInputElement).checked)}
            >${t("Keep everything it uploaded as evidence (a case under Safety)")}</sl-checkbox
          >
          <div class="row">
            <sl-button @click=${() => void this.closeDialog.hide()}>${t("Cancel")}</sl-button>
            <sl-button type="submit" variant="danger" ?disabled=${this.busy}>${t("Close it")}</sl-button>
          </div>
        </form>
      </sl-dialog>
      <sl-dialog id="hold" label=${t("Hold this account's data?")}>
        <form @submit=${(e: Event) => (e.preventDefault(), void this.#hold())}>
          <p>
            ${t(
              "They can still sign in and aren't told, but they can't delete files or the account, and nothing is deleted by retention until you release the hold under Safety.",
            )}
          </p>
          <sl-input label=${t("The request")} help-text=${t("Who sent it, and its reference number.")} .value=${this.reference}
            @sl-input=${(e: Event) => (this.reference = (e.target as HTMLInputElement).value)}></sl-input>
          <sl-input label=${t("Days")} type="number" min="1" max="3650" help-text=${t("A US preservation request asks for 90, and may be renewed once for 90 more.")}
            .value=${this.days} @sl-input=${(e: Event) => (this.days = (e.target as HTMLInputElement).value)}></sl-input>
          <div class="row">
            <sl-button @click=${() => void this.holdDialog.hide()}>${t("Cancel")}</sl-button>
            <sl-button type="submit" variant="primary" ?disabled=${this.busy || this.reference.trim() === ""}>${t("Hold it")}</sl-button>
          </div>
        </form>
      </sl-dialog>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-owner-accounts": OwnerAccounts;
  }
}
