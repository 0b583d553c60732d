import "@shoelace-style/shoelace/dist/components/radio-button/radio-button.js";
import "@shoelace-style/shoelace/dist/components/radio-group/radio-group.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, property } from "lit/decorators.js";
import { Tracking } from "../base/reactive";
import { liveDestinationsFor } from "../base/live-hooks";
import { recordingActivity } from "../base/recording";
import { appSettings, recordSourceLabels, recordSources, updateSettings, type RecordSource } from "../base/settings";
import { t } from "../i18n/index";
import { captureWorks } from "../library/browser/capture-checks";
import { isWithin, sectionFolders } from "../library/paths";
import "./camera-recorder";
import "./screen-recorder";

/** The library section each source records into. */
const sectionOf = (source: RecordSource) => (source === "audio" ? sectionFolders.audio : sectionFolders.video);

/** The sources this device can record, in the settings' order. */
export const workingSources = (): RecordSource[] => recordSources.filter((source) => captureWorks(source));

/**
 * The recorder the Create screen shows for the chosen record source, with the choice of source
 * above it, so a user without a camera reaches the screen and microphone recorders from here.
 */
@customElement("velmora-recorder-pane")
export class RecorderPane extends Tracking(LitElement) {
  static override styles = css`
    :host {
      display: flex;
      flex-direction: column;
      gap: var(--sl-spacing-small);
      min-height: 0;
    }
    .sources {
      flex: none;
    }
    /* In a narrow column the choices go on two lines rather than out of sight. */
    .sources::part(button-group__base) {
      flex-wrap: wrap;
    }
  `;

  /** The library folder to record into, when the user chose one; else the source's section. */
  @property() folder = "";
  /** The prompter beside shows the Record and Stop buttons; the recorder shows none of its own. */
  @property({ type: Boolean, attribute: "prompter-shown" }) prompterShown = false;

  #folder(source: RecordSource): string {
    const section = sectionOf(source);
    return this.folder && isWithin(this.folder, section) ? this.folder : section;
  }

  #sources() {
    const sources = workingSources();
    if (sources.length < 2) return nothing;
    return html`<sl-radio-group
      class="sources"
      size="small"
      label=${t("Record")}
      value=${appSettings.recordSource}
      @sl-change=${(event: Event) => updateSettings({ recordSource: (event.target as HTMLInputElement).value as RecordSource })}
    >
      ${sources.map(
        (source) =>
          html`<sl-radio-button value=${source} ?disabled=${recordingActivity.active && source !== appSettings.recordSource}>${t(recordSourceLabels[source])}</sl-radio-button>`,
      )}
    </sl-radio-group>`;
  }

  override render() {
    const source = appSettings.recordSource;
    const folder = this.#folder(source);
    const shown = this.prompterShown;
    const live = liveDestinationsFor(source);
    let recorder;
    switch (source) {
      case "audio":
        recorder = html`<velmora-camera-recorder audio-only prompter-controls ?prompter-shown=${shown} folder=${folder}></velmora-camera-recorder>`;
        break;
      case "screen":
        recorder = html`<velmora-screen-recorder .live=${live} prompter-controls ?prompter-shown=${shown} folder=${folder}></velmora-screen-recorder>`;
        break;
      case "both":
        recorder = html`<velmora-screen-recorder include-camera .live=${live} prompter-controls ?prompter-shown=${shown} folder=${folder}></velmora-screen-recorder>`;
        break;
      default:
        recorder = html`<velmora-camera-recorder .live=${live} prompter-controls ?prompter-shown=${shown} folder=${folder}></velmora-camera-recorder>`;
    }
    // The live controls come from the live area, which defines their element when it loads.
    return html`${this.#sources()}<velmora-create-live source=${source}></velmora-create-live>${recorder}`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-recorder-pane": RecorderPane;
  }
}
