import { syncSpaces } from "../sync/spaces";
import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/checkbox/checkbox.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import "@shoelace-style/shoelace/dist/components/input/input.js";
import "@shoelace-style/shoelace/dist/components/option/option.js";
import "@shoelace-style/shoelace/dist/components/progress-bar/progress-bar.js";
import "@shoelace-style/shoelace/dist/components/select/select.js";
import type SlCheckbox from "@shoelace-style/shoelace/dist/components/checkbox/checkbox.js";
import type SlDialog from "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import type SlInput from "@shoelace-style/shoelace/dist/components/input/input.js";
import type SlSelect from "@shoelace-style/shoelace/dist/components/select/select.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, query, state } from "lit/decorators.js";
import { Tracking } from "../../base/reactive";
import { websiteOrigin } from "../../base/site";
import { possessive, t } from "../../i18n/index";
import { library } from "../../library/library";
import { baseName, stemOf } from "../../library/paths";
import { captionsPath } from "../../library/side-files";
import { formatBytes } from "../../library/free-space";
import { accountStore, type AccountMe } from "../account-store";
import { CloudError, errorText } from "../errors";
import { SignInDialog } from "../sign-in-dialog";
import { embedCode, embedSitesLine } from "./embed";
import { linkCalls, type LinkRecord } from "./links";
import "./qr-panel";
import type { QrDialog } from "./qr-panel";
import { shareContentType } from "./rules";
import { shareFile } from "./share-file";
import "./who-can-watch-dialog";
import type { WhoCanWatchDialog } from "./who-can-watch-dialog";

// "Share a link" for one media file of the library: what the account's state
// allows, the form, the upload with its progress, and the link once made.

/** Where a share can be stored: the user's own storage ("") or an organization's. */
export interface StorageChoice {
  id: string;
  label: string;
}

/** The storages that can take a shared file, own storage first. */
export function storageChoices(me: AccountMe): StorageChoice[] {
  const choices: StorageChoice[] = [];
  if (me.storage && me.storage.quotaBytes > 0)
    choices.push({
      id: "",
      label: t("Your storage ({size(Math.max(0, me.storage.quotaBytes - me.storage.usedBytes))} free)", [
        formatBytes(Math.max(0, me.storage.quotaBytes - me.storage.usedBytes)),
      ]),
    });
  for (const o of me.orgs)
    if (o.active && o.role !== "viewer" && o.storage?.canUpload === true && o.storage.full === false)
      choices.push({ id: o.id, label: t("{possessive(o.name)} storage", [possessive(o.name)]) });
  return choices;
}

type Step = "form" | "sharing" | "done";

@customElement("velmora-share-dialog")
export class ShareDialog extends Tracking(LitElement) {
  static override styles = css`
    form,
    .done {
      display: flex;
      flex-direction: column;
      gap: var(--sl-spacing-medium);
    }
    p {
      margin: 0;
    }
    .note {
      color: var(--sl-color-neutral-600);
      font-size: var(--sl-font-size-small);
    }
    .error {
      color: var(--sl-color-danger-700);
    }
    .link-row {
      display: flex;
      gap: var(--sl-spacing-x-small);
    }
    .link-row sl-input {
      flex: 1;
    }
    .group {
      display: flex;
      flex-direction: column;
      gap: var(--sl-spacing-2x-small);
    }
    .group .head {
      display: flex;
      align-items: center;
      justify-content: space-between;
      gap: var(--sl-spacing-small);
    }
  `;

  @query("sl-dialog") private dialog!: SlDialog;
  @query("velmora-who-can-watch-dialog") private whoCanWatch!: WhoCanWatchDialog;
  @query("velmora-qr-dialog") private qrDialog!: QrDialog;
  @state() private path = "";
  @state() private step: Step = "form";
  @state() private linkName = "";
  @state() private space = "";
  @state() private hasCaptions = false;
  @state() private captionsOn = true;
  @state() private agreed = false;
  @state() private progress = 0;
  @state() private status: string | null = null;
  @state() private failure = "";
  @state() private link: LinkRecord | null = null;
  @state() private copied: "link" | "embed" | null = null;
  #controller: AbortController | null = null;

  /** Shows the dialog for the library file at `path`. */
  async open(path: string): Promise<void> {
    this.#controller?.abort();
    Object.assign(this, { path, step: "form", linkName: stemOf(baseName(path)), progress: 0, status: null, failure: "", link: null, copied: null, agreed: false });
    this.captionsOn = true;
    this.hasCaptions = (shareContentType(path) ?? "").startsWith("video/") && (await library().exists(captionsPath(path)).catch(() => false));
    const choices = accountStore.me ? storageChoices(accountStore.me) : [];
    // The cloud chosen last, when it is still one of the choices.
    const preferred = syncSpaces.defaultSpace();
    this.space = choices.find((c) => c.id === preferred)?.id ?? choices[0]?.id ?? "";
    await this.updateComplete;
    await this.dialog.show();
    void accountStore.refreshIfStale();
  }

  async #share(): Promise<void> {
    const controller = new AbortController();
    this.#controller = controller;
    this.step = "sharing";
    this.failure = "";
    this.progress = 0;
    this.status = null;
    try {
      if (accountStore.mustAgree) await accountStore.agreeToPolicy();
      const link = await shareFile({
        path: this.path,
        title: this.linkName.trim() || "Video",
        orgId: this.space === "" ? null : this.space,
        captionsOn: this.captionsOn,
        onProgress: (fraction) => (this.progress = fraction),
        onStatus: (status) => (this.status = status),
        signal: controller.signal,
      });
      if (this.#controller !== controller) return;
      this.link = link;
      this.step = "done";
      await syncSpaces.choose(this.space);
      void accountStore.refresh();
    } catch (error) {
      if (this.#controller !== controller) return;
      this.step = "form";
      if (!(error instanceof CloudError && error.code === "cancelled")) this.failure = accountStore.uploadRefusal(error) ?? errorText(error);
    } finally {
      if (this.#controller === controller) this.#controller = null;
      this.status = null;
    }
  }

  async #copy(what: "link" | "embed", text: string): Promise<void> {
    try {
      await navigator.clipboard.writeText(text);
      this.copied = what;
    } catch {
      this.copied = null;
    }
  }

  async #changeAccess(link: LinkRecord): Promise<void> {
    await this.whoCanWatch.show(link);
    try {
      const record = await linkCalls.access(link.token);
      if (this.link?.token === link.token) this.link = { ...this.link, access: record.access };
    } catch {
      // The line keeps what it said; the dialog showed the failure.
    }
  }

  #renderState(me: AccountMe | null) {
    const close = html`<sl-button slot="footer" @click=${() => void this.dialog.hide()}>${t("Close")}</sl-button>`;
    if (!me)
      return html`<p>${t("Sign in to share links. Links need a Velmora account and storage.")}</p>
        <sl-button
          slot="footer"
          variant="primary"
          @click=${() => {
            void this.dialog.hide();
            SignInDialog.open("signUp", undefined, t("Sign up to share links."));
          }}
          >${t("Sign up or sign in")}</sl-button
        >`;
    if (accountStore.unconfirmed) return html`<p>${t("Confirm your email first. Enter the code we sent you on the Account screen.")}</p>${close}`;
    if (accountStore.sharingOff)
      return html`<p>${t("{SHARING_OFF} Export the video to share the file another way.", [t("Your organization has turned off sharing from Velmora.")])}</p>
        ${close}`;
    if (storageChoices(me).length === 0)
      return html`<p>${t("Sharing needs storage for the video, either your own or your organization's.")}</p>
        ${close}`;
    return undefined;
  }

  #renderForm(me: AccountMe) {
    const sharing = this.step === "sharing";
    const mustAgree = accountStore.mustAgree;
    return html`<form @submit=${(event: Event) => event.preventDefault()}>
        <sl-input label=${t("Title")} .value=${this.linkName} ?disabled=${sharing} @sl-input=${(event: Event) => (this.linkName = (event.target as SlInput).value)}></sl-input>
        <sl-select label=${t("Store in")} .value=${this.space} ?disabled=${sharing} @sl-change=${(event: Event) => (this.space = String((event.target as SlSelect).value))}>
          ${storageChoices(me).map((choice) => html`<sl-option value=${choice.id}>${choice.label}</sl-option>`)}
        </sl-select>
        ${this.hasCaptions
          ? html`<div class="group">
              <sl-checkbox ?checked=${this.captionsOn} ?disabled=${sharing} @sl-change=${(event: Event) => (this.captionsOn = (event.target as SlCheckbox).checked)}
                >${t("Start with captions on")}</sl-checkbox
              >
              <span class="note">${t("Viewers can still turn them on or off.")}</span>
            </div>`
          : nothing}
        ${mustAgree
          ? html`<sl-checkbox class="agree" ?checked=${this.agreed} ?disabled=${sharing} @sl-change=${(event: Event) => (this.agreed = (event.target as SlCheckbox).checked)}
              >${t("I agree to the acceptable use policy")}
              (<a href=${new URL("/acceptable-use", websiteOrigin).href} target="_blank" rel="noopener">${t("acceptable use policy")}</a>)</sl-checkbox
            >`
          : nothing}
        ${sharing
          ? html`<div class="group" role="status">
              <sl-progress-bar value=${Math.round(this.progress * 100)}></sl-progress-bar>
              <span>${t("Uploading: {Math.round(progress * 100)}%", [Math.round(this.progress * 100)])}</span>
              ${this.status ? html`<span class="note">${this.status}</span>` : nothing}
            </div>`
          : nothing}
        ${this.failure ? html`<p class="error" role="alert">${this.failure}</p>` : nothing}
      </form>
      <sl-button slot="footer" class="cancel" @click=${() => (sharing ? this.#controller?.abort() : void this.dialog.hide())}>${sharing ? t("Stop") : t("Cancel")}</sl-button>
      <sl-button slot="footer" variant="primary" class="share" ?disabled=${sharing || (mustAgree && !this.agreed)} ?loading=${sharing} @click=${() => void this.#share()}
        >${t("Upload and share")}</sl-button
      >`;
  }

  #renderDone(link: LinkRecord) {
    const sites = Array.isArray(link.embedSites) ? link.embedSites : [];
    return html`<div class="done">
        <div class="group">
          <p>${t("Anyone with this link can watch, without an account:")}</p>
          <div class="link-row">
            <sl-input class="link" readonly .value=${link.url}></sl-input>
            <sl-button class="copy-link" @click=${() => void this.#copy("link", link.url)}>${this.copied === "link" ? t("Copied") : t("Copy")}</sl-button>
          </div>
        </div>
        <div class="group">
          <velmora-link-qr .url=${link.url} .name=${link.title ?? this.linkName}></velmora-link-qr>
          <div><sl-button size="small" class="larger-qr" @click=${() => void this.qrDialog.show(link.url, link.title ?? this.linkName)}>${t("QR code")}</sl-button></div>
        </div>
        <div class="group">
          <div class="head">
            <sl-button class="copy-embed" @click=${() => void this.#copy("embed", embedCode(link.url, link.title))}
              >${this.copied === "embed" ? t("Copied embed code") : t("Copy embed code")}</sl-button
            >
          </div>
          <span class="note">${t("For a course page or website.")}</span>
        </div>
        <div class="group">
          <div class="head">
            <strong>${t("Who can watch")}</strong>
            <sl-button size="small" class="change-access" @click=${() => void this.#changeAccess(link)}>${t("Change")}</sl-button>
          </div>
          <span>${link.access === "invited" ? t("Only people you invite can watch.") : t("Anyone with the link can watch.")}</span>
          <span class="note">${embedSitesLine(sites)}</span>
        </div>
        <div class="group">
          <strong>${link.commentsOn ? t("Comments") : t("Share for review")}</strong>
          <span>${link.commentsOn ? t("Anyone with the link can comment.") : t("Comments are off.")}</span>
        </div>
        <p class="note">${t("You can turn off the link any time on the Account screen, under Files and links.")}</p>
      </div>
      <sl-button slot="footer" variant="primary" @click=${() => void this.dialog.hide()}>${t("Done")}</sl-button>`;
  }

  override render() {
    const me = accountStore.me;
    const done = this.step === "done" && this.link;
    const body = done ? this.#renderDone(this.link!) : (this.#renderState(me) ?? this.#renderForm(me!));
    return html`<sl-dialog
        label=${done ? t("Shared") : t("Share a link")}
        @sl-request-close=${(event: Event) => {
          if (event.target === event.currentTarget && this.step === "sharing") event.preventDefault();
        }}
      >
        ${body}
      </sl-dialog>
      <velmora-who-can-watch-dialog></velmora-who-can-watch-dialog>
      <velmora-qr-dialog></velmora-qr-dialog>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-share-dialog": ShareDialog;
  }
}
