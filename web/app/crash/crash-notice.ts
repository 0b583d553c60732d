import "@shoelace-style/shoelace/dist/components/alert/alert.js";
import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/checkbox/checkbox.js";
import "@shoelace-style/shoelace/dist/components/details/details.js";
import "@shoelace-style/shoelace/dist/components/icon/icon.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, state } from "lit/decorators.js";
import { t } from "../../i18n/index";
import { crashReports } from "../crash-reports";
import { toast } from "../../base/notices";
import { Tracking } from "../../base/reactive";
import { appSettings, updateSettings } from "../../base/settings";

/** The main window's offer to send the pending crash reports. */
@customElement("velmora-crash-notice")
export class CrashNotice extends Tracking(LitElement) {
  static override styles = css`
    sl-alert {
      position: fixed;
      left: 1rem;
      bottom: 1rem;
      z-index: 20;
      width: 26rem;
      max-width: calc(100vw - 2rem);
    }
    sl-alert[data-moved] {
      bottom: auto;
      top: 1rem;
    }
    pre {
      max-height: 12rem;
      overflow: auto;
      font-size: var(--sl-font-size-x-small);
      white-space: pre-wrap;
      overflow-wrap: anywhere;
      margin: 0;
    }
    .failed {
      color: var(--sl-color-warning-700);
      margin: var(--sl-spacing-x-small) 0;
    }
    p {
      margin: var(--sl-spacing-2x-small) 0;
    }
    .buttons {
      display: flex;
      justify-content: flex-end;
      gap: var(--sl-spacing-x-small);
      margin-top: var(--sl-spacing-small);
    }
    sl-details {
      margin: var(--sl-spacing-x-small) 0;
    }
  `;

  @state() private closed = false;
  @state() private always = false;

  async #send(): Promise<void> {
    if (this.always) updateSettings({ crashReports: "always" });
    await crashReports.send();
    if (!crashReports.failed) toast(t("Thanks. The report was sent."), "success");
  }

  override render() {
    const shown = !this.closed && appSettings.crashReports === "ask" && crashReports.pending.length > 0;
    if (!shown) return nothing;
    return html`<sl-alert
      class="crash-notice"
      data-notice
      variant="warning"
      open
      closable
      @sl-after-hide=${(event: Event) => {
        if (event.target === event.currentTarget) this.closed = true;
      }}
    >
      <sl-icon slot="icon" name="bug"></sl-icon>
      <strong>Velmora ran into a problem.</strong>
      <p>
        Send a report so the problem can be fixed? The report only says what went wrong in Velmora's code. It doesn't include your recordings, scripts, file
        names or account.
      </p>
      ${crashReports.failed ? html`<p class="failed" role="status">${t("The report couldn't be sent. Check that you're online, then try again.")}</p>` : nothing}
      <sl-details summary=${t("What's in it")}>
        <pre role="region" aria-label=${t("The report")} tabindex="0">${JSON.stringify(crashReports.pending, null, 2)}</pre>
      </sl-details>
      <sl-checkbox .checked=${this.always} @sl-change=${(event: Event) => (this.always = (event.target as HTMLInputElement).checked)}
        >${t("Send reports without asking next time")}</sl-checkbox
      >
      <div class="buttons">
        <sl-button size="small" @click=${() => crashReports.discard()}>${t("Don't send")}</sl-button>
        <sl-button size="small" variant="primary" ?loading=${crashReports.sending} @click=${() => void this.#send()}>${t("Send report")}</sl-button>
      </div>
    </sl-alert>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-crash-notice": CrashNotice;
  }
}
