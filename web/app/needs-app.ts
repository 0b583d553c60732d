import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import "@shoelace-style/shoelace/dist/components/icon/icon.js";
import type SlDialog from "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, property, query, state } from "lit/decorators.js";
import { t } from "../i18n/index";
import {
  appAdds as appAddsLines,
  appKindLabel,
  downloadUrl,
  getAppKind,
  inApp,
  notAvailableTitle,
  notHereText,
  platformKey,
  userPlatform,
  type AppKind,
  type FeatureName,
} from "../base/platform";
import { openExternal, websiteOrigin } from "../base/site";

const downloadPage = () => new URL("/download", websiteOrigin).href;
const isPhone = () => userPlatform() === "ios" || userPlatform() === "android";

/** A link to the app's download, made specific to this device once the website says where. */
@customElement("velmora-get-app-link")
export class GetAppLink extends LitElement {
  @property() text = "";
  @property({ type: Boolean }) phones = true;
  @state() private address = downloadPage();

  override connectedCallback(): void {
    super.connectedCallback();
    if (this.phones || !isPhone()) void downloadUrl().then((address) => (this.address = address));
  }

  override render() {
    return html`<a href=${this.address} target="_blank" rel="noopener">${this.text || t("Get the app")}</a>`;
  }
}

/** An inline note that a feature is missing here, with a link to the app where it exists. */
@customElement("velmora-not-here")
export class NotHere extends LitElement {
  static override styles = css`
    :host {
      display: inline;
    }
  `;
  @property() feature!: FeatureName;
  @property({ attribute: "note-id" }) noteId = "";
  @property() why?: string;

  override render() {
    const kind = getAppKind(this.feature);
    return html`<span class="not-here" id=${this.noteId || nothing}
      >${notHereText(this.feature, platformKey(), this.why)}${kind
        ? html` <velmora-get-app-link .text=${appKindLabel(kind)} ?phones=${kind === "app"}></velmora-get-app-link>`
        : nothing}</span
    >`;
  }
}

/** A dialog that explains what the app adds and offers its download. */
@customElement("velmora-needs-app-dialog")
export class NeedsAppDialog extends LitElement {
  @property() feature?: FeatureName;
  @property({ type: Boolean }) phones = false;
  @property() label = "";
  @property() why?: string;
  @state() private address = downloadPage();
  @query("sl-dialog") private dialog!: SlDialog;
  #looked = false;

  get kind(): AppKind | null {
    if (this.feature) return getAppKind(this.feature);
    return this.phones ? "app" : "desktop";
  }

  async show(): Promise<void> {
    const kind = this.kind;
    if (!this.#looked && kind && (kind === "app" || !isPhone())) {
      this.#looked = true;
      this.address = await downloadUrl();
    }
    await this.updateComplete;
    await this.dialog.show();
  }

  #download(event: Event): void {
    if (!inApp()) return;
    event.preventDefault();
    void openExternal(this.address).catch(() => {});
  }

  override render() {
    const kind = this.kind;
    const title = this.feature ? notAvailableTitle(this.feature) : this.label;
    return html`<sl-dialog label=${title}>
      ${this.feature ? html`<p>${notHereText(this.feature, platformKey(), this.why)}</p>` : nothing}
      <slot></slot>
      <sl-button slot="footer" variant=${kind ? "default" : "primary"} @click=${() => this.dialog.hide()}>${t("Close")}</sl-button>
      ${kind
        ? html`<sl-button
            slot="footer"
            variant="primary"
            href=${this.address}
            target="_blank"
            rel="noopener"
            @click=${(event: Event) => this.#download(event)}
          >
            <sl-icon slot="prefix" name="download"></sl-icon>${appKindLabel(kind)}
          </sl-button>`
        : nothing}
    </sl-dialog>`;
  }
}

/** The main page's invitation, in a browser, to use the desktop app. */
@customElement("velmora-get-app-dialog")
export class GetAppDialog extends LitElement {
  @query("velmora-needs-app-dialog") private dialog!: NeedsAppDialog;

  show(): Promise<void> {
    return this.dialog.show();
  }

  override render() {
    const mp4 = typeof MediaRecorder !== "undefined" && MediaRecorder.isTypeSupported?.("video/mp4");
    return html`<velmora-needs-app-dialog .label=${t("Velmora works best as an app")}>
      <p>${t("You're using Velmora in the browser. The desktop app adds:")}</p>
      <ul>
        ${appAddsLines().map((line) => html`<li>${line}</li>`)} ${mp4 ? nothing : html`<li>${t("Saving recordings as MP4")}</li>`}
        <li>${t("Faster captions, transcripts and scripts from audio, made on your computer")}</li>
        <li>${t("Dictation and voice follow using your computer's speech recognition, with punctuation")}</li>
        <li>${t("Your recordings and scripts in a folder on your computer, not the browser's storage")}</li>
      </ul>
    </velmora-needs-app-dialog>`;
  }
}


declare global {
  interface HTMLElementTagNameMap {
    "velmora-get-app-link": GetAppLink;
    "velmora-not-here": NotHere;
    "velmora-needs-app-dialog": NeedsAppDialog;
    "velmora-get-app-dialog": GetAppDialog;
  }
}
