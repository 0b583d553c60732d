import { LitElement, css, html } from "lit";
import { customElement } from "lit/decorators.js";
import { isDesktopApp } from "../app/platform";
import { Tracking } from "../app/reactive";
import { screens } from "../app/screens";
import { appSettings } from "../app/settings";
import { mediaKind } from "../library/paths";
import "../library/browser/library-sidebar";
import "../speech/prompter-panel";
import "../speech/prompter/prompter-window-control";
import "./recorder-pane";

// The Create screen: the library sidebar, the recorder for the chosen source, and
// the prompter below it: embedded, or the control of its own window when the
// settings ask for one.
@customElement("velmora-create-screen")
export class CreateScreen extends Tracking(LitElement) {
  static override styles = css`
    :host {
      display: flex;
      height: 100%;
      min-height: 0;
    }
    .main {
      display: flex;
      flex-direction: column;
      gap: var(--sl-spacing-medium);
      flex: 1;
      min-width: 0;
      min-height: 0;
      padding: var(--sl-spacing-medium);
      box-sizing: border-box;
      overflow: auto;
    }
    velmora-prompter-panel {
      flex: 1;
      min-height: 0;
    }
  `;

  override render() {
    // A picked recording shows in its edit screen, loaded only when first needed.
    const picked = screens.picked;
    const media = picked?.kind === "media" && ["video", "audio"].includes(mediaKind(picked.path) ?? "") ? picked.path : undefined;
    if (media !== undefined) {
      void import("../editing/recording/edit-screen");
      return html`<velmora-library-sidebar></velmora-library-sidebar>
        <div class="main"><velmora-recording-edit .path=${media}></velmora-recording-edit></div>`;
    }
    return html`<velmora-library-sidebar></velmora-library-sidebar>
      <div class="main">
        <velmora-recorder-pane></velmora-recorder-pane>
        ${appSettings.prompterWindow && isDesktopApp()
          ? html`<velmora-prompter-window-control></velmora-prompter-window-control>`
          : html`<velmora-prompter-panel embedded></velmora-prompter-panel>`}
      </div>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-create-screen": CreateScreen;
  }
}
