import "@shoelace-style/shoelace/dist/components/button/button.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement } from "lit/decorators.js";
import { t } from "../i18n/index";
import { Tracking } from "../base/reactive";
import { recordingActivity } from "../base/recording";
import { screens } from "../base/screens";
import { appVersion } from "../base/site";
import { updates, versionLabel } from "./update-store";

/** Installs the ready update once the current screen lets the user leave. */
export const restartThroughGuard = () => void screens.leave(() => void updates.restart());
/** The offered version as the user reads it. */
export const offeredLabel = () => versionLabel(updates.version ?? "");

/** What the Version section says of the update flow. */
export function updateStatus(): string {
  switch (updates.phase) {
    case "idle":
      return "";
    case "checking":
      return t("Checking…");
    case "current":
      return t("You're up to date.");
    case "downloading":
      return updates.progress === null
        ? t("Downloading Velmora {offered}…", [offeredLabel()])
        : t("Downloading Velmora {offered}: {percent}%", [offeredLabel(), Math.round(updates.progress * 100)]);
    case "ready":
      return recordingActivity.active
        ? t("Velmora {offered} is ready. You can restart to update once you've finished recording.", [offeredLabel()])
        : t("Velmora {offered} is ready.", [offeredLabel()]);
    case "installing":
      return t("Installing Velmora {offered}…", [offeredLabel()]);
    case "failed":
      return updates.failedStep === "install"
        ? t("The update didn't install. Velmora will try again later.")
        : t("Couldn't check for updates. Velmora will try again later.");
  }
}

/** The Version section at the end of the Settings dialog's General tab. */
@customElement("velmora-update-section")
export class UpdateSection extends Tracking(LitElement) {
  static override styles = css`
    h3 {
      margin: 0 0 var(--sl-spacing-x-small);
      font-size: var(--sl-font-size-medium);
    }
    .note {
      margin: 0 0 var(--sl-spacing-small);
      color: var(--sl-color-neutral-600);
      font-size: var(--sl-font-size-small);
    }
    .row {
      display: flex;
      align-items: center;
      gap: var(--sl-spacing-small);
    }
  `;

  override render() {
    const phase = updates.phase;
    const restartable = phase === "ready" || phase === "installing";
    return html`<h3>${t("Version")}</h3>
      <p class="note">${t("Velmora {versionLabel(__APP_VERSION__)}", [versionLabel(appVersion)])}</p>
      ${updates.supported
        ? html`<div class="row">
            ${restartable
              ? html`<sl-button
                  class="restart"
                  size="small"
                  variant="primary"
                  ?disabled=${recordingActivity.active}
                  ?loading=${phase === "installing"}
                  @click=${restartThroughGuard}
                  >${t("Restart to update")}</sl-button
                >`
              : html`<sl-button class="check" size="small" ?loading=${phase === "checking" || phase === "downloading"} @click=${() => void updates.check()}
                  >${t("Check for updates")}</sl-button
                >`}
            <span class="status" role="status">${updateStatus()}</span>
          </div>`
        : nothing}`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-update-section": UpdateSection;
  }
}
