// The library browser as the Create screen's sidebar: its width and whether it
// is hidden are kept in web storage, and what the user opens becomes the
// screen's pick.
import "@shoelace-style/shoelace/dist/components/button/button.js";
import { LitElement, css, html } from "lit";
import { customElement, state } from "lit/decorators.js";
import { Tracking } from "../../base/reactive";
import { screens } from "../../base/screens";
import { t } from "../../i18n/index";
import { libraryStore } from "../library-store";
import { isWithin } from "../paths";
import { openProjectFile } from "../project-actions";
import { movedPath } from "../tree/follow-moved-media";
import "./library-browser";
import type { LibraryBrowser } from "./library-browser";
import { loadSidebar, saveSidebar, type SidebarRecord } from "./stored-records";

@customElement("velmora-library-sidebar")
export class LibrarySidebar extends Tracking(LitElement) {
  static override styles = css`
    :host {
      display: block;
      height: 100%;
    }
    aside {
      height: 100%;
      overflow: auto;
      box-sizing: border-box;
      border-right: 1px solid var(--sl-color-neutral-200);
    }
  `;

  @state() private record: SidebarRecord = loadSidebar();

  #setRecord(record: SidebarRecord): void {
    this.record = record;
    saveSidebar(record);
  }

  #selected(): string {
    const picked = screens.picked;
    return picked && picked.kind !== "project" ? picked.path : "";
  }

  #wire(browser: LibraryBrowser): void {
    // A pick leaves the item shown now, so it asks that item's editor first (unsaved edits).
    const pick = (next: { kind: "media" | "script"; path: string }) =>
      this.#selected() === next.path ? undefined : void screens.leave(() => (screens.picked = next));
    browser.onmedia = (item) => pick({ kind: "media", path: item.path });
    browser.onscript = (item) => pick({ kind: "script", path: item.path });
    // The project opens in the editor (the one open before is saved first), then the editor shows.
    browser.onproject = (item) =>
      void screens.leave(() => void openProjectFile(item.path).then((opened) => opened && screens.showProject()));
    browser.onhide = () => this.#setRecord({ ...this.record, hidden: true });
    browser.onmoved = (from, to) => {
      const picked = screens.picked;
      if (picked && picked.kind !== "project") {
        const next = movedPath(picked.path, [[from, to]]);
        if (next !== undefined) screens.picked = { ...picked, path: next };
      }
    };
    browser.ondeleted = (path) => {
      const picked = screens.picked;
      if (picked && picked.kind !== "project" && isWithin(picked.path, path)) screens.picked = null;
    };
    // What to add, and dropping media outside the sidebar, belong to the screen that hosts it.
    browser.onaddmedia = (how, section, folder) => this.dispatchEvent(new CustomEvent("library-add", { detail: { how, section, folder }, bubbles: true, composed: true }));
    browser.onnewproject = (folder) => this.dispatchEvent(new CustomEvent("library-new-project", { detail: { folder }, bubbles: true, composed: true }));
    browser.ondragout = (what, x, y) => this.dispatchEvent(new CustomEvent("library-drag-out", { detail: { ...what, x, y }, bubbles: true, composed: true }));
  }

  // Files added or removed in the library's folders by other programs show when the user comes back.
  readonly #onFocus = () => void libraryStore.changed();

  override connectedCallback(): void {
    super.connectedCallback();
    window.addEventListener("focus", this.#onFocus);
  }

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    window.removeEventListener("focus", this.#onFocus);
  }

  /** The library browser inside, for the screen's rename, move and delete actions. */
  get browser(): LibraryBrowser | null {
    return this.renderRoot.querySelector("velmora-library-browser");
  }

  override firstUpdated(): void {
    const browser = this.renderRoot.querySelector("velmora-library-browser");
    if (browser) this.#wire(browser);
  }

  override render() {
    if (this.record.hidden) {
      return html`<sl-button size="small" @click=${() => this.#setRecord({ ...this.record, hidden: false })}>${t("Show the library")}</sl-button>`;
    }
    const width = this.record.width ?? 300;
    return html`<aside style="width: ${width}px">
      <velmora-library-browser .selected=${this.#selected()}></velmora-library-browser>
    </aside>`;
  }

  override updated(): void {
    const browser = this.renderRoot.querySelector("velmora-library-browser");
    if (browser && !browser.onhide) this.#wire(browser);
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-library-sidebar": LibrarySidebar;
  }
}
