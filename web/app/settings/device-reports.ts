import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/details/details.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, state } from "lit/decorators.js";
import { saveTextAs } from "../../editing/save-text";
import { t } from "../../i18n/index";
import { clearDeviceProfiles, deviceProfiles } from "../../base/devices/device-profiles";
import { toast } from "../../base/notices";
import { inApp, isDesktopApp } from "../../base/platform";
import { sectionStyles } from "./styles";

const fileName = "device-profiles.json";

/** The reports as the saved file holds them. */
export const reportsText = () => JSON.stringify(deviceProfiles(), null, 2);

/** What each camera and microphone reported, to keep or clear. */
@customElement("velmora-device-reports")
export class DeviceReports extends LitElement {
  static override styles = [
    sectionStyles,
    css`
      .buttons {
        display: flex;
        gap: var(--sl-spacing-x-small);
        flex-wrap: wrap;
        align-items: center;
      }
    `,
  ];

  @state() private count = 0;
  @state() private download: string | null = null;

  /** Counts the saved reports again. */
  refresh(): void {
    this.count = deviceProfiles().length;
  }

  override connectedCallback(): void {
    super.connectedCallback();
    this.refresh();
  }

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    if (this.download) URL.revokeObjectURL(this.download);
  }

  async #save(): Promise<void> {
    try {
      const dest = await saveTextAs(fileName, reportsText());
      if (dest !== null) toast(t("Device reports saved to {dest}", [dest]), "success");
    } catch (err) {
      toast(t("The device reports couldn't be saved: {err instanceof Error ? err.message : String(err)}", [err instanceof Error ? err.message : String(err)]), "danger");
    }
  }

  #prepare(): void {
    if (this.download) URL.revokeObjectURL(this.download);
    this.download = URL.createObjectURL(new Blob([reportsText()], { type: "application/json" }));
  }

  #clear(): void {
    clearDeviceProfiles();
    this.count = 0;
    if (this.download) URL.revokeObjectURL(this.download);
    this.download = null;
  }

  override render() {
    const none = this.count === 0;
    return html`<sl-details summary=${t("Device reports")}>
      <p class="note">
        ${t(
          "What each camera and microphone reported it can do. The reports stay on this device and help diagnose recording problems. {reports} saved.",
          [this.count],
        )}
      </p>
      <div class="buttons">
        ${isDesktopApp()
          ? html`<sl-button class="save" size="small" ?disabled=${none} @click=${() => void this.#save()}>${t("Save as…")}</sl-button>`
          : inApp()
            ? nothing
            : html`<sl-button class="prepare" size="small" ?disabled=${none} @click=${() => this.#prepare()}>${t("Prepare download")}</sl-button>
                ${this.download ? html`<a href=${this.download} download=${fileName}>${t("Download device reports")}</a>` : nothing}`}
        <sl-button class="clear" size="small" ?disabled=${none} @click=${() => this.#clear()}>${t("Clear")}</sl-button>
      </div>
    </sl-details>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-device-reports": DeviceReports;
  }
}
