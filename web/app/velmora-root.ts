import { LitElement, css, html } from "lit";
import { customElement } from "lit/decorators.js";

/** The page's root component. */
@customElement("velmora-root")
export class VelmoraRoot extends LitElement {
  static override styles = css`
    :host {
      display: flex;
      height: 100%;
      align-items: center;
      justify-content: center;
    }

    h1 {
      margin: 0;
      font-size: 2rem;
      font-weight: 600;
      letter-spacing: 0.02em;
    }
  `;

  override render() {
    return html`<h1>Velmora</h1>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-root": VelmoraRoot;
  }
}
