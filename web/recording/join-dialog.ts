import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import type SlDialog from "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import { LitElement, html } from "lit";
import { customElement, query, state } from "lit/decorators.js";
import { cloudName, follow, joinsHere, onJoinLink, ownCloudName, takeHeldLink } from "../base/opened-links";
import { recordingActivity } from "../base/recording";
import { endRelaySession, relaySessionRunning } from "./relay/host";
import { saveOpenProject } from "../base/keep-project";
import { screens } from "../base/screens";
import { t } from "../i18n/index";
import type { JoinLink } from "../base/join-link";


/** Offers to follow a join link that the system handed the running program. */
@customElement("velmora-join-dialog")
export class JoinDialog extends LitElement {
  @state() private link: JoinLink | null = null;
  @query("sl-dialog") private dialog!: SlDialog;
  #stop?: () => void;

  override connectedCallback(): void {
    super.connectedCallback();
    const held = takeHeldLink();
    if (held) this.#offer(held);
    this.#stop = onJoinLink((link) => this.#offer(link));
  }

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    this.#stop?.();
  }

  #offer(link: JoinLink): void {
    this.link = link;
    void this.updateComplete.then(() => this.dialog?.show());
  }

  #close = () => void this.dialog.hide();

  #confirm = () => {
    const link = this.link;
    void this.dialog.hide();
    if (!link) return;
    if (!joinsHere(link)) {
      follow(link);
      return;
    }
    // Joining replaces this page: the screen's guard decides first, then the open work is saved.
    void screens.leave(() => {
      void saveOpenProject().then(() => {
        endRelaySession();
        follow(link);
      });
    });
  };

  #body() {
    const link = this.link;
    if (!link) return null;
    if (!joinsHere(link)) {
      return {
        text: html`<p>
          ${t("This session is on {cloudName(link)}, but this app joins sessions on {ownCloudName()}. You can join it in the browser.", [
            cloudName(link),
            ownCloudName(),
          ])}
        </p>`,
        buttons: html`<sl-button slot="footer" @click=${this.#close}>${t("Cancel")}</sl-button>
          <sl-button slot="footer" variant="primary" @click=${this.#confirm}>${t("Open in the browser")}</sl-button>`,
      };
    }
    if (recordingActivity.active) {
      return {
        text: html`<p>${t("Velmora is recording. Stop the recording, then open the link again to join.")}</p>`,
        buttons: html`<sl-button slot="footer" variant="primary" @click=${this.#close}>${t("OK")}</sl-button>`,
      };
    }
    return {
      text: html`<p>
          ${t("Join this session on this device, as a remote or a prompter? Your open work is saved first, and “Leave” brings you back to the app.")}
        </p>
        ${relaySessionRunning() ? html`<p>${t("Joining ends the session this device started.")}</p>` : null}`,
      buttons: html`<sl-button slot="footer" @click=${this.#close}>${t("Cancel")}</sl-button>
        <sl-button slot="footer" variant="primary" @click=${this.#confirm}>${t("Join")}</sl-button>`,
    };
  }

  override render() {
    const body = this.#body();
    return html`<sl-dialog label=${t("Join a session")}>${body?.text}${body?.buttons}</sl-dialog>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-join-dialog": JoinDialog;
  }
}
