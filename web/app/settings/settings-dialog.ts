import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import "@shoelace-style/shoelace/dist/components/tab/tab.js";
import "@shoelace-style/shoelace/dist/components/tab-group/tab-group.js";
import "@shoelace-style/shoelace/dist/components/tab-panel/tab-panel.js";
import type SlDialog from "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import type SlTabGroup from "@shoelace-style/shoelace/dist/components/tab-group/tab-group.js";
import { LitElement, css, html, nothing } from "lit";
import "../../cloud/keychain-note";
import { keychainState } from "../../cloud/keychain-state";
import { customElement, query, state } from "lit/decorators.js";
import { t } from "../../i18n/index";
import { preloadSessionToken } from "../../cloud/session-token";
import { listSpeechEngines } from "../../speech/listen/speech-listener";
import type { EngineInfo } from "../../speech/listen/types";
import { Tracking } from "../../base/reactive";
import "./device-reports";
import type { DeviceReports } from "./device-reports";
import { generalTab } from "./general-tab";
import { SettingsDialog, settingsTabs, type SettingsTab } from "../../base/settings/opener";
import "./prompter-settings";
import type { PrompterSettingsPanel } from "./prompter-settings";
import "./recording-settings";
import type { RecordingSettingsPanel } from "./recording-settings";
import { speechTab } from "./speech-tab";
import { syncTab } from "./sync-tab";
import { appSettings, cutCaptionChoices, updateSettings, type AppSettings } from "../../base/settings";
import "../../base/settings/option-select";
import { sectionStyles } from "./styles";

/** The Settings dialog: every change takes effect and is stored at once. */
@customElement("velmora-settings-dialog")
export class SettingsDialogElement extends Tracking(LitElement) {
  static override styles = [
    sectionStyles,
    css`
      sl-dialog {
        --width: min(92vw, 45rem);
      }
      /* One height for every tab, so the tab bar stays put under the pointer; a long tab scrolls. */
      sl-dialog::part(panel) {
        height: min(calc(100% - var(--sl-spacing-2x-large)), 46rem);
      }
      sl-dialog::part(body) {
        display: flex;
        flex-direction: column;
        overflow: hidden;
      }
      sl-tab-group {
        flex: 1;
        min-height: 0;
      }
      sl-tab-group::part(base) {
        height: 100%;
      }
      sl-tab-group::part(body) {
        flex: 1;
        min-height: 0;
        overflow: auto;
      }
      sl-tab-panel::part(base) {
        padding: var(--sl-spacing-medium) 0;
      }
    `,
  ];

  @query("sl-dialog") private dialog?: SlDialog;
  @query("sl-tab-group") private tabs?: SlTabGroup;
  @query("velmora-recording-settings") private recording?: RecordingSettingsPanel;
  @query("velmora-prompter-settings") private prompter?: PrompterSettingsPanel;
  @query("velmora-device-reports") private reports?: DeviceReports;
  @state() private tab: SettingsTab = "general";
  @state() private engines: readonly EngineInfo[] = [];
  #unregister?: () => void;

  override connectedCallback(): void {
    super.connectedCallback();
    this.#unregister = SettingsDialog.register({ show: (tab) => void this.show(tab) });
  }

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    this.#unregister?.();
  }

  get currentTab(): SettingsTab {
    return this.tab;
  }

  async show(tab?: string): Promise<void> {
    if (tab !== undefined && (settingsTabs as readonly string[]).includes(tab)) this.tab = tab as SettingsTab;
    await this.updateComplete;
    this.tabs?.show(this.tab);
    void listSpeechEngines()
      .catch(() => [] as EngineInfo[])
      .then((engines) => (this.engines = engines));
    void this.recording?.refresh();
    void this.prompter?.refresh();
    this.reports?.refresh();
    // A keychain problem is then known by the time the Sync tab is looked at.
    void preloadSessionToken().catch(() => {});
    await this.dialog?.show();
  }

  #editingTab() {
    const shift = appSettings.cutCaptions === "shift";
    return html`<section>
      <h3>${t("Captions")}</h3>
      <velmora-option-select
        class="cut-captions"
        label=${t("When I make cuts to video…")}
        help=${shift
          ? t(
              "When you save a cut, captions in the part you cut are removed and the rest move to stay in sync. If a cut takes only part of a caption, the words still said are kept, using the transcript's timings. The transcript is updated the same way, and both follow speed changes too.",
            )
          : t(
              "Saving a cut or a speed change deletes the video's captions and transcript, since their timing would no longer match. You can make them again from the edited video.",
            )}
        .value=${appSettings.cutCaptions}
        .options=${[
          { value: "shift", label: t("Cut and shift captions") },
          { value: "delete", label: t("Delete captions") },
        ].filter((option) => (cutCaptionChoices as readonly string[]).includes(option.value))}
        .onChange=${(cutCaptions: AppSettings["cutCaptions"]) => updateSettings({ cutCaptions })}
      ></velmora-option-select>
    </section>`;
  }

  #keychainSection() {
    if (!keychainState.applies || !keychainState.problem) return nothing;
    return html`<section class="keychain">
      <h3>${t("Staying signed in on this computer")}</h3>
      <velmora-keychain-note about="both"></velmora-keychain-note>
    </section>`;
  }

  override render() {
    return html`<sl-dialog label=${t("Settings")}>
      <sl-tab-group
        @sl-tab-show=${(event: CustomEvent<{ name: string }>) => {
          if ((settingsTabs as readonly string[]).includes(event.detail.name)) this.tab = event.detail.name as SettingsTab;
        }}
      >
        <sl-tab slot="nav" panel="general">${t("General")}</sl-tab>
        <sl-tab slot="nav" panel="recording">${t("Recording")}</sl-tab>
        <sl-tab slot="nav" panel="editing">${t("Editing")}</sl-tab>
        <sl-tab slot="nav" panel="prompter">${t("Prompter")}</sl-tab>
        <sl-tab slot="nav" panel="speech">${t("Speech")}</sl-tab>
        <sl-tab slot="nav" panel="sync">${t("Sync")}</sl-tab>
        <sl-tab-panel name="general">${generalTab()}</sl-tab-panel>
        <sl-tab-panel name="recording"
          ><velmora-recording-settings></velmora-recording-settings><velmora-device-reports></velmora-device-reports
        ></sl-tab-panel>
        <sl-tab-panel name="editing">${this.#editingTab()}</sl-tab-panel>
        <sl-tab-panel name="prompter"><velmora-prompter-settings></velmora-prompter-settings></sl-tab-panel>
        <sl-tab-panel name="speech">${speechTab(this.engines)}</sl-tab-panel>
        <sl-tab-panel name="sync">${syncTab(this.#keychainSection())}</sl-tab-panel>
      </sl-tab-group>
      <sl-button slot="footer" variant="primary" @click=${() => void this.dialog?.hide()}>${t("Done")}</sl-button>
    </sl-dialog>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-settings-dialog": SettingsDialogElement;
  }
}
