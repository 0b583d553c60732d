import { LitElement, css, html } from "lit";
import { customElement } from "lit/decorators.js";
import "../library/browser/library-sidebar";

// Placeholder. The Create screen: the recorders, the script beside them and the picked item.
// For now it shows only the library sidebar.
@customElement("velmora-create-screen")
export class CreateScreen extends LitElement {
  static override styles = css`
    :host {
      display: flex;
      height: 100%;
    }
  `;
  override render() {
    return html`<velmora-library-sidebar></velmora-library-sidebar>`;
  }
}
