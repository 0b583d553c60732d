import { LitElement, css, html } from "lit";
import { customElement } from "lit/decorators.js";
import { isDesktopApp } from "../app/platform";
import { Tracking } from "../app/reactive";
import { appSettings } from "../app/settings";
import "../library/browser/library-sidebar";
import "../speech/prompter-panel";
import "../speech/prompter/prompter-window-control";

// For now the Create screen holds the library sidebar and the prompter beside
// it: embedded, or the control of its own window when the settings ask for one.
// The recorders join them later.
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
      flex: 1;
      min-width: 0;
      min-height: 0;
    }
    velmora-prompter-panel {
      flex: 1;
      min-height: 0;
    }
  `;

  override render() {
    return html`<velmora-library-sidebar></velmora-library-sidebar>
      <div class="main">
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
