import "@shoelace-style/shoelace/dist/components/alert/alert.js";
import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import "@shoelace-style/shoelace/dist/components/progress-bar/progress-bar.js";
import "@shoelace-style/shoelace/dist/components/icon/icon.js";
import "@shoelace-style/shoelace/dist/components/tooltip/tooltip.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, state } from "lit/decorators.js";
import { markup } from "../i18n/markup";
import { appVersion, openExternal } from "../base/site";
import { t } from "../i18n/index";
import { Tracking, watch } from "../base/reactive";
import { recordingActivity } from "../base/recording";
import { offeredLabel, restartThroughGuard } from "./update-section";
import { updateAddress, updates } from "./update-store";
import { updateLock } from "../cloud/update-lock";

export { updateAddress, updates, versionLabel, updateProgress } from "./update-store";

const checkEveryMs = 21_600_000;
const firstCheckMs = 5000;

/** The frame's update notice and compact restart button; it also times the checks. */
@customElement("velmora-update-notice")
export class UpdateNotice extends Tracking(LitElement) {
  static override styles = css`
    :host {
      display: contents;
    }
    sl-alert {
      position: fixed;
      right: 1rem;
      bottom: 1rem;
      z-index: 20;
      width: 26rem;
      max-width: calc(100vw - 2rem);
    }
    sl-alert[data-moved] {
      bottom: auto;
      top: 1rem;
    }
    .buttons {
      display: flex;
      justify-content: flex-end;
      margin-top: var(--sl-spacing-x-small);
    }
  `;

  @state() private failureClosed = false;
  @state() private readyClosed = false;
  #stops: (() => void)[] = [];

  override connectedCallback(): void {
    super.connectedCallback();
    if (!updates.supported || this.#stops.length > 0) return;
    const first = setTimeout(() => void updates.check(), firstCheckMs);
    const every = setInterval(() => void updates.check(), checkEveryMs);
    let lastPhase = updates.phase;
    // Locked now or later: look for the update that lifts it at once.
    const stopLock = watch(
      () => updateLock.locked,
      (locked) => {
        if (locked) void updates.check();
      },
      true,
    );
    const stopFailure = watch(
      () => updates.phase,
      (phase) => {
        // A new failed installation shows its notice again.
        if (phase === "failed" && lastPhase === "installing") this.failureClosed = false;
        lastPhase = phase;
      },
    );
    this.#stops.push(
      () => clearTimeout(first),
      () => clearInterval(every),
      stopLock,
      stopFailure,
    );
  }

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    this.#stops.forEach((stop) => stop());
    this.#stops = [];
  }

  override render() {
    if (!updates.supported || updateLock.locked) return nothing;
    const phase = updates.phase;
    const restartable = phase === "ready" || phase === "installing";
    const recording = recordingActivity.active;
    const label = offeredLabel();
    if (phase === "failed" && updates.failedStep === "install" && !this.failureClosed)
      return html`<sl-alert class="update-notice" data-notice variant="warning" open closable @sl-after-hide=${() => (this.failureClosed = true)}>
        <sl-icon slot="icon" name="exclamation-triangle"></sl-icon>
        ${markup`<strong>The update didn't install.</strong> Velmora will try again later.`}
      </sl-alert>`;
    if (restartable && !this.readyClosed)
      return html`<sl-alert class="update-notice" data-notice variant="primary" open closable @sl-after-hide=${() => (this.readyClosed = true)}>
        <sl-icon slot="icon" name="arrow-clockwise"></sl-icon>
        <strong>${t("Velmora {label} is ready.", [label])}</strong>
        ${recording ? t("You can restart to update once you've finished recording.") : t("Restart to update. It only takes a moment.")}
        <div class="buttons">
          <sl-button size="small" variant="primary" ?disabled=${recording} ?loading=${phase === "installing"} @click=${restartThroughGuard}
            >${t("Restart to update")}</sl-button
          >
        </div>
      </sl-alert>`;
    if (restartable && this.readyClosed)
      return html`<sl-tooltip content=${t("Velmora {label} is ready", [label])}>
        <sl-button class="update-button" size="small" ?disabled=${recording} ?loading=${phase === "installing"} @click=${restartThroughGuard}>
          <sl-icon slot="prefix" name="arrow-clockwise"></sl-icon>${t("Restart to update")}
        </sl-button>
      </sl-tooltip>`;
    return nothing;
  }
}

/** Covers the main window while the cloud service refuses this version; it can't be dismissed. */
@customElement("velmora-update-lock")
export class UpdateRequiredDialog extends Tracking(LitElement) {
  static override styles = css`
    p {
      margin: 0 0 var(--sl-spacing-medium);
    }
    sl-progress-bar {
      margin-top: var(--sl-spacing-x-small);
    }
  `;

  override render() {
    const lock = updateLock.current;
    const open = lock !== null && !recordingActivity.active;
    const phase = updates.phase;
    const restartable = phase === "ready" || phase === "installing";
    const address = updateAddress(lock?.updateUrl);
    const progress = updates.progress;
    return html`<sl-dialog
      class="update-required"
      label=${t("Velmora needs an update")}
      ?open=${open}
      @sl-request-close=${(event: Event) => event.preventDefault()}
    >
      <p>
        ${t(
          'This version ({__APP_VERSION__}) no longer works with Velmora\'s servers. Install {lock?.minVersion ? t("version {lock.minVersion} or later", [lock.minVersion]) : t("the latest version")} to keep using Velmora.',
          [appVersion, lock?.minVersion ? t("version {lock.minVersion} or later", [lock.minVersion]) : t("the latest version")],
        )}
      </p>
      <p>${t("Your recordings, scripts and projects stay on this device and will be there after the update.")}</p>
      ${phase === "downloading"
        ? html`<p class="downloading">
            ${t("Downloading the update…")}
            <sl-progress-bar
              label=${t("Downloading the update")}
              value=${progress === null ? 0 : Math.round(progress * 100)}
              ?indeterminate=${progress === null}
            ></sl-progress-bar>
          </p>`
        : nothing}
      ${restartable
        ? html`<sl-button slot="footer" class="restart" variant="primary" ?loading=${phase === "installing"} @click=${restartThroughGuard}>
            <sl-icon slot="prefix" name="arrow-clockwise"></sl-icon>${t("Restart to update")}
          </sl-button>`
        : updates.supported && phase === "failed"
          ? html`<sl-button slot="footer" class="try-again" @click=${() => void updates.check()}>${t("Try again")}</sl-button>`
          : nothing}
      ${address && !restartable
        ? html`<sl-button slot="footer" class="get-update" variant="primary" @click=${() => void openExternal(address).catch(() => {})}>
            <sl-icon slot="prefix" name="download"></sl-icon>${t("Get the update")}
          </sl-button>`
        : nothing}
    </sl-dialog>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-update-notice": UpdateNotice;
    "velmora-update-lock": UpdateRequiredDialog;
  }
}
