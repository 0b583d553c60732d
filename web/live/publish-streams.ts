import { LitElement, css, html } from "lit";
import { customElement } from "lit/decorators.js";
import "./past-streams";
import "./upcoming-streams";

/** The Publish screen's streams: scheduled videos to come, and past streams with their pages. */
@customElement("velmora-publish-streams")
export class PublishStreams extends LitElement {
  static override styles = css`
    :host { display: flex; flex-direction: column; gap: var(--sl-spacing-large); max-width: 56rem; }
  `;

  override render() {
    return html`<velmora-upcoming-streams></velmora-upcoming-streams><velmora-past-streams></velmora-past-streams>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-publish-streams": PublishStreams;
  }
}
