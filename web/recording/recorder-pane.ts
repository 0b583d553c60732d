import { LitElement, css, html } from "lit";
import { customElement } from "lit/decorators.js";
import { Tracking } from "../app/reactive";
import { appSettings } from "../app/settings";
import { sectionFolders } from "../library/paths";
import "./camera-recorder";
import "./screen-recorder";

/** The recorder the Create screen shows for the chosen record source. */
@customElement("velmora-recorder-pane")
export class RecorderPane extends Tracking(LitElement) {
  static override styles = css`
    :host {
      display: block;
    }
  `;

  override render() {
    switch (appSettings.recordSource) {
      case "audio":
        return html`<velmora-camera-recorder audio-only prompter-controls folder=${sectionFolders.audio}></velmora-camera-recorder>`;
      case "screen":
        return html`<velmora-screen-recorder prompter-controls folder=${sectionFolders.video}></velmora-screen-recorder>`;
      case "both":
        return html`<velmora-screen-recorder include-camera prompter-controls folder=${sectionFolders.video}></velmora-screen-recorder>`;
      default:
        return html`<velmora-camera-recorder prompter-controls folder=${sectionFolders.video}></velmora-camera-recorder>`;
    }
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-recorder-pane": RecorderPane;
  }
}
