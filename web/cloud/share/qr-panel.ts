import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import type SlDialog from "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, property, query, state } from "lit/decorators.js";
import { unsafeSVG } from "lit/directives/unsafe-svg.js";
import { t } from "../../i18n/index";
import { errorText } from "../errors";
import { qrPng, qrSvg } from "./qr";
import { fileSafeName, saveBlobAs } from "./save-file";

// A link's QR code on screen, with copying and saving it for print.

@customElement("velmora-link-qr")
export class LinkQr extends LitElement {
  static override styles = css`
    :host {
      display: flex;
      flex-direction: column;
      gap: var(--sl-spacing-small);
      align-items: flex-start;
    }
    .code svg {
      display: block;
      width: var(--qr-size, 160px);
      height: var(--qr-size, 160px);
    }
    .buttons {
      display: flex;
      flex-wrap: wrap;
      gap: var(--sl-spacing-x-small);
    }
    .hint {
      margin: 0;
      color: var(--sl-color-neutral-600);
      font-size: var(--sl-font-size-small);
    }
    .error {
      margin: 0;
      color: var(--sl-color-danger-700);
    }
  `;

  /** The address the code carries. */
  @property() url = "";
  /** The link's name, for the saved files' names. */
  @property() name = "";
  @state() private copied = false;
  @state() private failure = "";
  #copiedTimer: ReturnType<typeof setTimeout> | undefined;

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    clearTimeout(this.#copiedTimer);
  }

  #fileName(extension: string): string {
    return `${fileSafeName(t("{what} QR code", [this.name.trim() || "Velmora"]))}.${extension}`;
  }

  async #copy(): Promise<void> {
    this.failure = "";
    try {
      // The item takes the promise, so the copy counts as coming from the click.
      await navigator.clipboard.write([new ClipboardItem({ "image/png": qrPng(this.url) })]);
      this.copied = true;
      clearTimeout(this.#copiedTimer);
      this.#copiedTimer = setTimeout(() => (this.copied = false), 2000);
    } catch {
      this.copied = false;
      this.failure = t("Couldn't copy the image here. Save it instead.");
    }
  }

  async #save(kind: "png" | "svg"): Promise<void> {
    this.failure = "";
    try {
      const blob = kind === "png" ? await qrPng(this.url) : new Blob([qrSvg(this.url)], { type: "image/svg+xml" });
      await saveBlobAs(this.#fileName(kind), blob);
    } catch (error) {
      this.failure = errorText(error);
    }
  }

  override render() {
    if (!this.url) return nothing;
    return html`<div class="code" role="img" aria-label=${t("QR code for the link")}>${unsafeSVG(qrSvg(this.url, 2))}</div>
      <div class="buttons">
        <sl-button size="small" class="copy-image" @click=${() => void this.#copy()}>${this.copied ? t("Copied") : t("Copy image")}</sl-button>
        <sl-button size="small" class="save-png" @click=${() => void this.#save("png")}>${t("Save image")}</sl-button>
        <sl-button size="small" class="save-svg" @click=${() => void this.#save("svg")}>${t("Save SVG")}</sl-button>
      </div>
      ${this.failure ? html`<p class="error" role="alert">${this.failure}</p>` : nothing}
      <p class="hint">${t("Use it on posters, handouts and slides. For a print shop, save an SVG, which stays sharp at any size.")}</p>`;
  }
}

/** "QR code": the link's code at a larger size, with its title and address. */
@customElement("velmora-qr-dialog")
export class QrDialog extends LitElement {
  static override styles = css`
    velmora-link-qr {
      --qr-size: 280px;
    }
    h3 {
      margin: 0 0 var(--sl-spacing-small);
      font-size: var(--sl-font-size-medium);
    }
    .address {
      word-break: break-all;
      font-size: var(--sl-font-size-small);
    }
  `;

  @query("sl-dialog") private dialog!: SlDialog;
  @state() private url = "";
  @state() private linkTitle = "";

  async show(url: string, title: string): Promise<void> {
    this.url = url;
    this.linkTitle = title;
    await this.updateComplete;
    await this.dialog.show();
  }

  override render() {
    return html`<sl-dialog label=${t("QR code")}>
      ${this.linkTitle ? html`<h3>${this.linkTitle}</h3>` : nothing}
      <velmora-link-qr .url=${this.url} .name=${this.linkTitle}></velmora-link-qr>
      <p class="address">${this.url}</p>
      <sl-button slot="footer" variant="primary" @click=${() => void this.dialog.hide()}>${t("Done")}</sl-button>
    </sl-dialog>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-link-qr": LinkQr;
    "velmora-qr-dialog": QrDialog;
  }
}
