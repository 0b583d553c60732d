import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/checkbox/checkbox.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import "@shoelace-style/shoelace/dist/components/input/input.js";
import "@shoelace-style/shoelace/dist/components/switch/switch.js";
import type SlCheckbox from "@shoelace-style/shoelace/dist/components/checkbox/checkbox.js";
import type SlDialog from "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, property, query, state } from "lit/decorators.js";
import { Tracking } from "../../base/reactive";
import { openExternal, websiteOrigin } from "../../base/site";
import { t } from "../../i18n/index";
import { accountStore } from "../account-store";
import { CloudError, errorText, supportEmail } from "../errors";
import { SignInDialog } from "../sign-in-dialog";
import "../share/qr-panel";
import { scriptLinks, type ScriptLink, type SharedCopy } from "./links";

// "Share for comments": what the account's state allows, the form, and the
// link once made, with its settings, updates and stopping.

export interface ShareScriptRequest {
  path: string;
  /** The display name. */
  title: string;
  /** The script as Markdown now. */
  text: string;
  plainText: string;
}

@customElement("velmora-share-script-dialog")
export class ShareScriptDialog extends Tracking(LitElement) {
  static override styles = css`
    .body {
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
    .warning {
      color: var(--sl-color-warning-800);
    }
    .link-row {
      display: flex;
      gap: var(--sl-spacing-x-small);
      align-items: flex-end;
    }
    .link-row sl-input {
      flex: 1;
    }
    .group {
      display: flex;
      flex-direction: column;
      gap: var(--sl-spacing-2x-small);
    }
  `;

  /** The script's link, as the screen holds it. */
  @property({ attribute: false }) link: ScriptLink | null = null;
  @property({ type: Number }) commentCount = 0;
  /** Hands a new or changed link (null once sharing stopped) to the screen. */
  @property({ attribute: false }) onlink: ((link: ScriptLink | null) => void) | undefined;

  @query("sl-dialog") private dialog!: SlDialog;
  @state() private request: ShareScriptRequest | null = null;
  @state() private emailComments = true;
  @state() private agreed = false;
  @state() private stopping = false;
  @state() private busy = false;
  @state() private copied = false;
  @state() private failure = "";

  async open(request: ShareScriptRequest): Promise<void> {
    Object.assign(this, { request, emailComments: true, agreed: false, stopping: false, busy: false, copied: false, failure: "" });
    await this.updateComplete;
    await this.dialog.show();
    void accountStore.refreshIfStale();
  }

  #copy(): SharedCopy {
    const r = this.request!;
    return { text: r.text, title: r.title, plainText: r.plainText };
  }

  async #run(work: () => Promise<void>): Promise<void> {
    if (this.busy) return;
    this.busy = true;
    this.failure = "";
    try {
      await work();
    } catch (error) {
      if (error instanceof CloudError && error.code === "sharing_off") {
        void accountStore.refresh();
        this.failure = t("Your organization has turned off sharing from Velmora.");
      } else if (error instanceof CloudError && error.code === "agree_first") {
        void accountStore.refresh();
        this.failure = t("Agree to the acceptable use policy first.");
      } else this.failure = errorText(error);
    } finally {
      this.busy = false;
    }
  }

  #share = () =>
    this.#run(async () => {
      if (accountStore.mustAgree) await accountStore.agreeToPolicy();
      this.onlink?.(await scriptLinks.share(this.#copy(), this.request!.path, this.emailComments));
    });

  #change = (link: ScriptLink, change: Parameters<typeof scriptLinks.update>[1]) =>
    this.#run(async () => this.onlink?.(await scriptLinks.update(link.token, change)));

  #stop = (link: ScriptLink) =>
    this.#run(async () => {
      await scriptLinks.stop(link.token);
      this.onlink?.(null);
      this.stopping = false;
      void this.dialog.hide();
    });

  async #copyLink(url: string): Promise<void> {
    try {
      await navigator.clipboard.writeText(url);
      this.copied = true;
    } catch {
      this.copied = false;
    }
  }

  #mailHelp() {
    const email = accountStore.me?.user.email;
    return html`<span class="note">${t("At most once an hour, to {email}.", [email || t("your account's email")])}</span>`;
  }

  #renderLink(link: ScriptLink) {
    const current = this.request?.text ?? link.text;
    return html`<div class="body">
        ${link.removedAt !== null
          ? html`<p class="warning" role="alert">${t("Velmora took this link down after a report. If you think that was a mistake, write to {supportEmail}.", [supportEmail])}</p>`
          : nothing}
        <div class="group">
          <p>${t("Anyone with this link can read the script and comment by name, without an account:")}</p>
          <div class="link-row">
            <sl-input class="link" label=${t("Link")} readonly .value=${link.url}></sl-input>
            <sl-button class="copy" @click=${() => void this.#copyLink(link.url)}>${this.copied ? t("Copied") : t("Copy")}</sl-button>
            <sl-button class="open" @click=${() => void openExternal(link.url).catch(() => {})}>${t("Open")}</sl-button>
          </div>
        </div>
        <velmora-link-qr .url=${link.url} .name=${link.title}></velmora-link-qr>
        <sl-switch class="comments-on" ?checked=${link.commentsOn} ?disabled=${this.busy} @sl-change=${(e: Event) => void this.#change(link, { commentsOn: (e.target as SlCheckbox).checked })}
          >${t("Comments on")}</sl-switch
        >
        <div class="group">
          <sl-switch
            class="email-comments"
            ?checked=${link.emailComments}
            ?disabled=${this.busy}
            @sl-change=${(e: Event) => void this.#change(link, { emailComments: (e.target as SlCheckbox).checked })}
            >${t("Email me new comments")}</sl-switch
          >
          ${this.#mailHelp()}
        </div>
        ${current !== link.text
          ? html`<div class="group">
              <p>${t("The script has changed since you shared it. Readers see version {link.revision}.", [link.revision])}</p>
              <div><sl-button class="update" ?loading=${this.busy} @click=${() => void this.#change(link, this.#copy())}>${t("Update the shared copy")}</sl-button></div>
            </div>`
          : html`<p class="note">${t("Readers see the script as it is now (version {link.revision}).", [link.revision])}</p>`}
        ${this.failure ? html`<p class="error" role="alert">${this.failure}</p>` : nothing}
      </div>
      <sl-button slot="footer" class="stop" variant="danger" outline @click=${() => (this.stopping = true)}>${t("Stop sharing")}</sl-button>
      <sl-button slot="footer" variant="primary" @click=${() => void this.dialog.hide()}>${t("Done")}</sl-button>`;
  }

  #renderStop(link: ScriptLink) {
    const n = this.commentCount;
    const text =
      n === 0
        ? t("The link stops working. Your script stays as it is.")
        : n === 1
          ? t("The link stops working, and its comment is deleted. Your script stays as it is.")
          : t("The link stops working, and its {comments} comments are deleted. Your script stays as it is.", [n]);
    return html`<div class="body">
        <p>${text}</p>
        ${this.failure ? html`<p class="error" role="alert">${this.failure}</p>` : nothing}
      </div>
      <sl-button slot="footer" @click=${() => (this.stopping = false)}>${t("Cancel")}</sl-button>
      <sl-button slot="footer" class="confirm-stop" variant="danger" ?loading=${this.busy} @click=${() => void this.#stop(link)}>${t("Stop sharing")}</sl-button>`;
  }

  #renderForm() {
    const mustAgree = accountStore.mustAgree;
    return html`<div class="body">
        <p>
          ${t(
            "Velmora puts a copy of the script online at a link. Anyone with the link can read the script and comment by name, without an account. Their comments show up in the script's Comments.",
          )}
        </p>
        <p class="note">${t("You can update the copy, turn comments off or stop sharing at any time.")}</p>
        <div class="group">
          <sl-checkbox class="email" ?checked=${this.emailComments} @sl-change=${(e: Event) => (this.emailComments = (e.target as SlCheckbox).checked)}
            >${t("Email me new comments")}</sl-checkbox
          >
          ${this.#mailHelp()}
        </div>
        ${mustAgree
          ? html`<sl-checkbox class="agree" ?checked=${this.agreed} @sl-change=${(e: Event) => (this.agreed = (e.target as SlCheckbox).checked)}
              >${t("I agree to the acceptable use policy")}
              (<a href=${new URL("/acceptable-use", websiteOrigin).href} target="_blank" rel="noopener">${t("acceptable use policy")}</a>)</sl-checkbox
            >`
          : nothing}
        ${this.failure ? html`<p class="error" role="alert">${this.failure}</p>` : nothing}
      </div>
      <sl-button slot="footer" @click=${() => void this.dialog.hide()}>${t("Cancel")}</sl-button>
      <sl-button slot="footer" class="share" variant="primary" ?disabled=${mustAgree && !this.agreed} ?loading=${this.busy} @click=${() => void this.#share()}
        >${t("Share for comments")}</sl-button
      >`;
  }

  #renderBody() {
    const close = html`<sl-button slot="footer" @click=${() => void this.dialog.hide()}>${t("Close")}</sl-button>`;
    if (!accountStore.signedIn) {
      if (accountStore.status === "offline") return html`<p>${t("You're offline. Sharing needs a connection to Velmora's servers.")}</p>${close}`;
      return html`<p>
          ${t("Anyone with a script's link can read it and comment by name, without an account. To share a script, you need a free Velmora account. Sign in first.")}
        </p>
        <sl-button slot="footer" @click=${() => void this.dialog.hide()}>${t("Cancel")}</sl-button>
        <sl-button
          slot="footer"
          variant="primary"
          @click=${() => {
            void this.dialog.hide();
            SignInDialog.open("signIn");
          }}
          >${t("Sign in")}</sl-button
        >`;
    }
    if (accountStore.unconfirmed) return html`<p>${t("Confirm your email first. Enter the code we sent you on the Account screen.")}</p>${close}`;
    const link = this.link;
    if (link && this.stopping) return this.#renderStop(link);
    if (link) return this.#renderLink(link);
    if (accountStore.sharingOff) return html`<p>${t("Your organization has turned off sharing from Velmora.")}</p>${close}`;
    if (accountStore.status === "offline") return html`<p>${t("You're offline. Sharing needs a connection to Velmora's servers.")}</p>${close}`;
    return this.#renderForm();
  }

  override render() {
    const label = this.link && this.stopping ? t("Stop sharing?") : this.link ? t("Shared for comments") : t("Share for comments");
    return html`<sl-dialog label=${label}>${this.request ? this.#renderBody() : nothing}</sl-dialog>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-share-script-dialog": ShareScriptDialog;
  }
}
