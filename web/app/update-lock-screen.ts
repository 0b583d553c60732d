import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/icon/icon.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement } from "lit/decorators.js";
import { updateLock } from "../cloud/update-lock";
import { t } from "../i18n/index";
import { Tracking } from "./reactive";
import { appVersion, openExternal, websiteOrigin } from "./site";

/** Covers the whole program while the cloud says this version is too old. */
@customElement("velmora-update-lock")
export class UpdateLockScreen extends Tracking(LitElement) {
  static override styles = css`
    .lock {
      position: fixed;
      inset: 0;
      z-index: 10000;
      display: flex;
      flex-direction: column;
      align-items: center;
      justify-content: center;
      gap: var(--sl-spacing-medium);
      padding: var(--sl-spacing-2x-large);
      text-align: center;
      background: var(--sl-color-neutral-0);
    }
    h1 {
      margin: 0;
      font-size: var(--sl-font-size-2x-large);
    }
    p {
      margin: 0;
      max-width: 32rem;
    }
  `;

  override render() {
    const lock = updateLock.current;
    if (!lock) return nothing;
    const address = lock.updateUrl ?? new URL("/download", websiteOrigin).href;
    return html`<div class="lock" role="alertdialog" aria-modal="true" aria-labelledby="title">
      <sl-icon name="arrow-up-circle" style="font-size: 3rem"></sl-icon>
      <h1 id="title">${t("Update Velmora to keep going")}</h1>
      <p class="why">
        ${lock.minVersion
          ? t("Velmora's servers need version {minVersion} or later. This is version {appVersion}.", [lock.minVersion, appVersion])
          : t("Velmora's servers need a newer version than this one ({appVersion}).", [appVersion])}
      </p>
      <sl-button variant="primary" href=${address} @click=${(event: Event) => {
        event.preventDefault();
        void openExternal(address).catch(() => {});
      }}>${t("Get the update")}</sl-button>
    </div>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-update-lock": UpdateLockScreen;
  }
}
