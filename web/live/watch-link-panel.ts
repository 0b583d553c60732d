import "@shoelace-style/shoelace/dist/components/button/button.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, property, state } from "lit/decorators.js";
import { openExternal } from "../base/site";
import "../cloud/share/qr-panel";
import { t } from "../i18n/index";
import { relayLines, uploadLine, watchEmbedCode, type PanelBroadcast } from "./live-texts";

/** Copies `text`; whether it worked. */
export async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

/** The watch page's QR code, in the shared QR dialog. */
export function showWatchQr(url: string): void {
  let dialog = document.querySelector("velmora-qr-dialog");
  if (!dialog) {
    dialog = document.createElement("velmora-qr-dialog");
    document.body.append(dialog);
  }
  void dialog.show(url, t("Watch page"));
}

/**
 * How a broadcast through the service is going: its upload, each destination the service relays
 * to, and the watch page's address with copy, embed, QR and host-chat actions. The broadcast's
 * fields change under it, so the panel draws again every second.
 */
@customElement("velmora-watch-link-panel")
export class WatchLinkPanel extends LitElement {
  static override styles = css`
    :host {
      display: flex;
      flex-direction: column;
      gap: var(--sl-spacing-2x-small);
      font-size: var(--sl-font-size-small);
    }
    p {
      margin: 0;
    }
    .failure {
      color: var(--sl-color-danger-600);
    }
    .address {
      word-break: break-all;
      font-family: var(--sl-font-mono);
    }
    .actions {
      display: flex;
      flex-wrap: wrap;
      gap: var(--sl-spacing-x-small);
    }
  `;

  @property({ attribute: false }) broadcast: PanelBroadcast | null = null;
  @state() private copied: "link" | "embed" | null = null;
  @state() private now = Date.now();
  #clock: ReturnType<typeof setInterval> | undefined;

  override connectedCallback(): void {
    super.connectedCallback();
    this.#clock = setInterval(() => (this.now = Date.now()), 1000);
  }

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    clearInterval(this.#clock);
  }

  async #copy(what: "link" | "embed", text: string): Promise<void> {
    this.copied = (await copyText(text)) ? what : null;
  }

  override render() {
    const b = this.broadcast;
    if (!b) return nothing;
    const url = b.cloud.watchUrl;
    const host = b.cloud.hostUrl;
    const failure = b.cloud.failure;
    return html`<p class="upload">${uploadLine(b)}</p>
      ${relayLines(b, this.now).map((line) => html`<p class="relay">${line}</p>`)}
      ${failure ? html`<p class="failure">${failure}</p>` : nothing}
      ${url
        ? html`<p class="address">${url}</p>
            <div class="actions">
              <sl-button size="small" class="copy-link" @click=${() => void this.#copy("link", url)}>${this.copied === "link" ? t("Copied") : t("Copy link")}</sl-button>
              <sl-button size="small" class="copy-embed" title=${t("Code to paste into your website, to show the player there.")} @click=${() => void this.#copy("embed", watchEmbedCode(url))}
                >${this.copied === "embed" ? t("Copied") : t("Copy embed code")}</sl-button
              >
              <sl-button size="small" class="qr" @click=${() => showWatchQr(url)}>${t("QR code")}</sl-button>
              ${host ? html`<sl-button size="small" class="host" @click=${() => void openExternal(host)}>${t("Open the chat as host")}</sl-button>` : nothing}
            </div>`
        : nothing}`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-watch-link-panel": WatchLinkPanel;
  }
}
