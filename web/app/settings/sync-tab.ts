import "@shoelace-style/shoelace/dist/components/input/input.js";
import "@shoelace-style/shoelace/dist/components/switch/switch.js";
import { html, nothing, type TemplateResult } from "lit";
import { defaultDeviceName } from "../../cloud/device-name";
import { sharingOffText, syncEngine, syncSpaces } from "../../cloud/sync-engine";
import { t } from "../../i18n/index";
import { appSettings, updateSettings } from "../../base/settings";

function syncHelp(): string {
  if (syncEngine.uploadsOff === "sharing off") return t(sharingOffText);
  if (syncEngine.on)
    return syncSpaces.destinations.length > 1
      ? t(
          "New recordings start with Sync to the cloud on. Since you have more than one cloud, new scripts and projects stay on this device until you choose Sync now and pick a cloud.",
        )
      : t("New recordings, scripts and projects go to the cloud and your other devices. Files that were already here sync when you choose Sync now.");
  return t("With an account and storage, your library can be on all your devices.");
}

/** The Sync tab; `keychain` is the section about a keychain that can't keep secrets, when there is one. */
export function syncTab(keychain: TemplateResult | typeof nothing = nothing) {
  const error = syncEngine.on ? syncEngine.error : null;
  return html`<sl-switch
      class="sync-new"
      .checked=${appSettings.syncNew}
      ?disabled=${syncEngine.uploadsOff === "sharing off"}
      help-text=${syncHelp()}
      @sl-change=${(event: Event) => updateSettings({ syncNew: (event.target as HTMLInputElement).checked })}
      >${t("Sync new files")}</sl-switch
    >
    <sl-input
      class="device-name"
      label=${t("This device's name")}
      placeholder=${defaultDeviceName()}
      help-text=${t("If a file is changed on two devices before they sync, both versions are kept. The other version is named after the device it came from.")}
      maxlength="40"
      .value=${appSettings.deviceName}
      @sl-change=${(event: Event) => updateSettings({ deviceName: (event.target as HTMLInputElement).value.trim() })}
    ></sl-input>
    ${error
      ? html`<p class="note sync-error">
          ${t('Sync couldn\'t finish ({sync.error.replace(/\\.$/, "")}). Velmora will try again in a few minutes.', [error.replace(/\.$/, "")])}
        </p>`
      : nothing}
    ${keychain}`;
}
