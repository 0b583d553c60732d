import "@shoelace-style/shoelace/dist/components/button/button.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, property, state } from "lit/decorators.js";
import { t } from "../../i18n/index";
import { askForDevice, captureStatus, privacySettingsLink } from "../../base/devices/capture-status";
import type { DeviceKind } from "../../base/devices/device-errors";
import { inApp } from "../../base/platform";
import { openExternal } from "../../base/site";

/** Ways out of a refused camera or microphone: the settings that allow it, and asking again. */
@customElement("velmora-permission-fix")
export class PermissionFix extends LitElement {
  static override styles = css`
    :host {
      display: inline-flex;
      align-items: center;
      gap: var(--sl-spacing-small);
      flex-wrap: wrap;
    }
  `;

  @property() device: DeviceKind = "camera";
  @property({ attribute: false }) onGranted: () => void = () => {};
  @state() private asking = false;

  async #ask(): Promise<void> {
    this.asking = true;
    try {
      if (await askForDevice(this.device)) this.onGranted();
    } finally {
      this.asking = false;
    }
  }

  override render() {
    const link = privacySettingsLink(this.device);
    return html`${link
        ? html`<a
            href=${link.address}
            target="_blank"
            rel="noopener"
            @click=${(event: Event) => {
              if (!inApp()) return;
              event.preventDefault();
              void openExternal(link.address).catch(() => {});
            }}
            >${link.label}</a
          >`
        : nothing}
      <sl-button size="small" ?disabled=${this.asking} @click=${() => void this.#ask()}>${this.asking ? t("Asking…") : t("Try again")}</sl-button>`;
  }
}

/** The ways out beside a device problem, when a refused permission caused it. */
export function permissionFixFor(device: DeviceKind, onGranted: () => void) {
  const state = captureStatus[device];
  return state.failed === "denied" || state.permission === "denied"
    ? html`<velmora-permission-fix .device=${device} .onGranted=${onGranted}></velmora-permission-fix>`
    : nothing;
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-permission-fix": PermissionFix;
  }
}
