import { LitElement, html } from "lit";
import { customElement } from "lit/decorators.js";
import "./library/library-shell";
import { libraryRouter } from "./library/library-router";

// The Library screen of the desktop program: the Library's pages on an in-app stack of their own.

@customElement("velmora-hosted-library-screen")
export class HostedLibraryScreen extends LitElement {
  override connectedCallback(): void {
    super.connectedCallback();
    libraryRouter.startInApp(libraryRouter.takeNext() ?? { page: "root" });
  }

  override render() {
    return html`<velmora-library-shell inApp></velmora-library-shell>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-hosted-library-screen": HostedLibraryScreen;
  }
}
