// Chooses a target folder: every folder of a tree, indented by depth.
import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import "@shoelace-style/shoelace/dist/components/icon/icon.js";
import { LitElement, css, html } from "lit";
import { customElement, state } from "lit/decorators.js";
import { keyed } from "lit/directives/keyed.js";
import { t } from "../../i18n/index";
import { displayPath } from "../display-path";
import { isWithin } from "../paths";
import { pickerElement } from "./picker-host";

export interface FolderLike {
  path: string;
  name: string;
  folders: FolderLike[];
}

export interface FolderPick {
  title: string;
  root: FolderLike;
  current?: string;
  /** The primary button's word; "Move" when not given. */
  action?: string;
  /** The word after the current folder's name; "current folder" when not given. */
  here?: string;
  exclude?: readonly string[];
}

interface Row {
  path: string;
  label: string;
  depth: number;
}

/** The folders to offer: the root (by its display path), then every folder depth first, skipping excluded ones and their contents. */
export function folderRows(pick: FolderPick): Row[] {
  const rows: Row[] = [];
  const excluded = (path: string) => (pick.exclude ?? []).some((folder) => isWithin(path, folder));
  const add = (node: FolderLike, depth: number) => {
    if (excluded(node.path)) return;
    const name = depth === 0 ? displayPath(node.path) : node.name;
    const label = node.path === pick.current ? `${name} (${pick.here ?? t("current folder")})` : name;
    rows.push({ path: node.path, label, depth });
    for (const folder of node.folders) add(folder, depth + 1);
  };
  add(pick.root, 0);
  return rows;
}

@customElement("velmora-folder-picker")
export class FolderPicker extends LitElement {
  static override styles = css`
    .rows {
      display: flex;
      flex-direction: column;
      max-height: 50vh;
      overflow: auto;
    }
    .row {
      all: unset;
      display: flex;
      gap: 0.4rem;
      align-items: center;
      padding: 0.3rem 0.5rem;
      border-radius: var(--sl-border-radius-medium);
      cursor: pointer;
    }
    .row:hover,
    .row:focus-visible {
      background: var(--sl-color-neutral-100);
    }
    .row[aria-selected="true"] {
      background: var(--sl-color-primary-100);
    }
  `;

  @state() private pickState: FolderPick | undefined;
  @state() private chosen: string | undefined;
  @state() private open = false;
  #resolve: ((path: string | null) => void) | undefined;
  // Each pick gets a dialog of its own: reopening one that is still closing could leave it hidden.
  #pickCount = 0;

  pick(options: FolderPick): Promise<string | null> {
    this.#finish(null);
    this.#pickCount++;
    this.pickState = options;
    this.chosen = options.current;
    this.open = true;
    return new Promise((resolve) => (this.#resolve = resolve));
  }

  #finish(path: string | null): void {
    const resolve = this.#resolve;
    this.#resolve = undefined;
    this.open = false;
    resolve?.(path);
  }

  override render() {
    const pick = this.pickState;
    if (!pick) return html``;
    const rows = folderRows(pick);
    return keyed(this.#pickCount, html`<sl-dialog label=${pick.title} ?open=${this.open} @sl-request-close=${(e: Event) => e.target === e.currentTarget && this.#finish(null)}>
      <div class="rows" role="listbox" aria-label=${pick.title}>
        ${rows.map(
          (row) =>
            html`<button
              class="row"
              role="option"
              data-path=${row.path}
              aria-selected=${String(row.path === this.chosen)}
              style="padding-left: ${0.5 + 1.1 * row.depth}rem"
              @click=${() => (this.chosen = row.path)}
              @dblclick=${() => row.path !== pick.current && this.#finish(row.path)}
            >
              <sl-icon name="folder"></sl-icon>${row.label}
            </button>`,
        )}
      </div>
      <sl-button slot="footer" @click=${() => this.#finish(null)}>${t("Cancel")}</sl-button>
      <sl-button slot="footer" variant="primary" ?disabled=${this.chosen === undefined || this.chosen === pick.current} @click=${() => this.#finish(this.chosen ?? null)}
        >${pick.action ?? t("Move")}</sl-button
      >
    </sl-dialog>`);
  }
}

/** Asks the page's folder picker. */
export function pickFolder(options: FolderPick): Promise<string | null> {
  return pickerElement<FolderPicker>("velmora-folder-picker").pick(options);
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-folder-picker": FolderPicker;
  }
}
