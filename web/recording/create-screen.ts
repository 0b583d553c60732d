import { LitElement, css, html } from "lit";
import { customElement } from "lit/decorators.js";
import "./recorder-pane";

// The Create screen: the recorder for the chosen source; the script beside it joins later.
@customElement("velmora-create-screen")
export class CreateScreen extends LitElement {
  static override styles = css`
    :host {
      display: flex;
      flex-direction: column;
      gap: var(--sl-spacing-medium);
      height: 100%;
      min-height: 0;
      padding: var(--sl-spacing-medium);
      box-sizing: border-box;
      overflow: auto;
    }
  `;

  override render() {
    return html`<velmora-recorder-pane></velmora-recorder-pane>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-create-screen": CreateScreen;
  }
}
