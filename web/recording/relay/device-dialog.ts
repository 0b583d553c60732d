import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import type SlDialog from "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, property, query, state } from "lit/decorators.js";
import { Tracking } from "../../base/reactive";
import { t } from "../../i18n/index";
import "../../cloud/share/qr-panel";
import { kindNames, roleNames, type Role } from "./messages";
import type { RelaySession } from "./relay-session";
import { socketStateText } from "./relay-socket";

// Starting a multi-device session, and what it holds: the join link with its QR code, the
// joined devices, the connection details and ending it.

@customElement("velmora-device-dialog")
export class DeviceDialog extends Tracking(LitElement) {
  static override styles = css`
    .link {
      display: flex;
      gap: var(--sl-spacing-x-small);
      align-items: center;
      flex-wrap: wrap;
    }
    code {
      word-break: break-all;
    }
    .error {
      color: var(--sl-color-danger-700);
    }
    pre {
      white-space: pre-wrap;
      max-height: 40vh;
      overflow: auto;
      font-size: var(--sl-font-size-x-small);
    }
    ul {
      padding-inline-start: 1.25rem;
    }
    /* The prompter's own window is short: the code leaves room for the devices below it. */
    velmora-link-qr {
      --qr-size: 128px;
    }
  `;

  @property({ attribute: false }) session: RelaySession | null = null;
  @state() private copied = "";
  @state() private details = false;
  @query("sl-dialog") private dialog!: SlDialog;

  async show(): Promise<void> {
    await this.updateComplete;
    await this.dialog.show();
  }

  async #copy(text: string, what: string): Promise<void> {
    try {
      await navigator.clipboard.writeText(text);
      this.copied = what;
    } catch {
      this.copied = `!${what}`;
    }
    setTimeout(() => (this.copied = ""), 3000);
  }

  #copyLabel(what: string): string {
    return this.copied === what ? t("Copied") : this.copied === `!${what}` ? t("Couldn't copy") : t("Copy");
  }

  #body() {
    const session = this.session;
    if (!session) return nothing;
    const view = session.view;
    if (view.status === "off") {
      return html`<p>${t("Use a phone, tablet or another computer as a remote control or a second prompter for this one.")}</p>
        ${view.error ? html`<p class="error">${view.error}</p>` : nothing}
        <sl-button variant="primary" class="start" @click=${() => void session.start()}>${t("Start a session")}</sl-button>`;
    }
    if (view.status === "starting") return html`<p>${t("Starting the session…")}</p>`;
    const link = session.joinUrl ?? "";
    const byRole = (role: Role) => view.peers.filter((peer) => peer.role === role && !peer.choosing);
    const choosing = view.peers.filter((peer) => peer.choosing);
    return html`<p>${t("Open this link on the other device, or scan the code with its camera:")}</p>
      <div class="link">
        <code class="join-link">${link}</code>
        <sl-button size="small" @click=${() => void this.#copy(link, "link")}>${this.#copyLabel("link")}</sl-button>
      </div>
      <velmora-link-qr .url=${link} name=${t("Join a session")}></velmora-link-qr>
      <p class="connection">${t(socketStateText[view.connection])}</p>
      ${view.peers.length === 0
        ? html`<p class="devices">${t("No device has joined yet.")}</p>`
        : html`<ul class="devices">
            ${(["remote", "prompter", "camera"] as const).flatMap((role) =>
              byRole(role).map((peer) => html`<li>${t(roleNames[role])}: ${t(kindNames[peer.kind])}</li>`),
            )}
            ${choosing.map((peer) => html`<li>${t("Choosing a role")}: ${t(kindNames[peer.kind])}</li>`)}
          </ul>`}
      ${this.details
        ? html`<pre>${session.details()}</pre>
            <sl-button size="small" @click=${() => void this.#copy(session.details(), "details")}>${this.#copyLabel("details")}</sl-button>`
        : html`<sl-button size="small" @click=${() => (this.details = true)}>${t("Connection details")}</sl-button>`}`;
  }

  override render() {
    const on = this.session?.view.status === "on";
    return html`<sl-dialog label=${t("Use another device")}>
      ${this.#body()}
      ${on ? html`<sl-button slot="footer" variant="danger" class="end" @click=${() => this.session?.end()}>${t("End session")}</sl-button>` : nothing}
      <sl-button slot="footer" @click=${() => void this.dialog.hide()}>${t("Close")}</sl-button>
    </sl-dialog>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-device-dialog": DeviceDialog;
  }
}
