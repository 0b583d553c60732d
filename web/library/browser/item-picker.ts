// Chooses a script, a medium or anything else shaped as a tree: folders to
// open, fuzzy search over every item, an optional preview, and full keyboard use.
import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import "@shoelace-style/shoelace/dist/components/icon/icon.js";
import "@shoelace-style/shoelace/dist/components/input/input.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, state } from "lit/decorators.js";
import { keyed } from "lit/directives/keyed.js";
import { t } from "../../i18n/index";
import { isWithin, parentPath } from "../paths";
import type { SortOrder } from "../tree/sort-orders";
import { sortedEntries } from "../tree/sorted-entries";
import { allItems, type TreeNode } from "../tree/types";
import { fuzzySearch } from "./fuzzy-search";
import { pickerElement } from "./picker-host";

export interface PickItem {
  path: string;
  name: string;
  icon?: string;
  meta?: string;
  keywords?: string;
  modifiedMs?: number;
  createdMs?: number;
}

export interface ItemPick {
  title: string;
  tree: TreeNode<PickItem>;
  current?: string;
  /** The label of a first row that answers "" (no item). */
  none?: string;
  sort?: SortOrder;
  /** One heading per top-level folder. */
  sections?: boolean;
  placeholder?: string;
  empty?: string;
  /** With a preview, a click shows the item and OK or a double click chooses it. */
  preview?: (path: string) => Promise<string>;
}

export type PickRow =
  | { type: "none" }
  | { type: "heading"; node: TreeNode<PickItem> }
  | { type: "folder"; node: TreeNode<PickItem>; level: number }
  | { type: "item"; item: PickItem; level: number; folder?: string };

const PREVIEW_CHARS = 4000;

interface PickEntry {
  item: PickItem;
  name: string;
  folder: string;
  keywords: string;
}

// The search entries of a tree, made once per tree so the search index is reused while typing.
const searchEntries = new WeakMap<TreeNode<PickItem>, PickEntry[]>();

function entriesOf(tree: TreeNode<PickItem>): PickEntry[] {
  let entries = searchEntries.get(tree);
  if (!entries) {
    const root = tree.path;
    entries = allItems(tree).map((item) => {
      const inner = parentPath(item.path);
      const folder = (inner === root ? "" : root && isWithin(inner, root) ? inner.slice(root.length + 1) : inner).split("/").filter(Boolean).join(" \u203a ");
      return { item, name: item.name, folder, keywords: item.keywords ?? "" };
    });
    searchEntries.set(tree, entries);
  }
  return entries;
}

/** The rows shown for the tree with these folders open, or the found items for a search. */
export function pickRows(pick: ItemPick, openFolders: ReadonlySet<string>, search: string): PickRow[] {
  const words = search.trim();
  if (words) return fuzzySearch(entriesOf(pick.tree), words).map((entry) => ({ type: "item", item: entry.item, level: 0, folder: entry.folder }));
  const rows: PickRow[] = [];
  if (pick.none !== undefined) rows.push({ type: "none" });
  const order = pick.sort ?? "name-asc";
  const walk = (node: TreeNode<PickItem>, level: number) => {
    for (const entry of sortedEntries(node, order)) {
      if ("folder" in entry) {
        rows.push({ type: "folder", node: entry.folder, level });
        if (openFolders.has(entry.folder.path)) walk(entry.folder, level + 1);
      } else rows.push({ type: "item", item: entry.item, level });
    }
  };
  if (pick.sections) {
    for (const section of pick.tree.folders) {
      rows.push({ type: "heading", node: section });
      walk(section, 0);
    }
  } else walk(pick.tree, 0);
  return rows;
}

@customElement("velmora-item-picker")
export class ItemPicker extends LitElement {
  static override styles = css`
    .body {
      display: flex;
      gap: 1rem;
    }
    .list {
      flex: 1;
      display: flex;
      flex-direction: column;
      max-height: 55vh;
      overflow: auto;
      margin-top: 0.5rem;
    }
    .row {
      all: unset;
      display: flex;
      gap: 0.4rem;
      align-items: center;
      padding: 0.25rem 0.5rem;
      border-radius: var(--sl-border-radius-medium);
      cursor: pointer;
    }
    .row:hover,
    .row:focus-visible {
      background: var(--sl-color-neutral-100);
      outline: none;
    }
    .row[aria-selected="true"] {
      background: var(--sl-color-primary-100);
    }
    .heading {
      font-weight: var(--sl-font-weight-semibold);
      padding: 0.5rem 0.5rem 0.2rem;
      color: var(--sl-color-neutral-600);
    }
    .meta,
    .folder,
    .count,
    .found {
      color: var(--sl-color-neutral-500);
      font-size: var(--sl-font-size-small);
    }
    .name {
      flex: 1;
      overflow: hidden;
      text-overflow: ellipsis;
      white-space: nowrap;
    }
    .preview {
      flex: 1;
      white-space: pre-wrap;
      max-height: 55vh;
      overflow: auto;
      border-left: 1px solid var(--sl-color-neutral-200);
      padding-left: 1rem;
    }
  `;

  @state() private pickState: ItemPick | undefined;
  @state() private openFolders = new Set<string>();
  @state() private search = "";
  @state() private chosen: string | undefined;
  @state() private previewText: string | undefined;
  @state() private open = false;
  #resolve: ((path: string | null) => void) | undefined;
  // Each pick gets a dialog of its own: reopening one that is still closing could leave it hidden.
  #pickCount = 0;
  #previewAsked = 0;

  pick(options: ItemPick): Promise<string | null> {
    this.#finish(null);
    this.#pickCount++;
    this.pickState = options;
    this.search = "";
    this.previewText = undefined;
    const open = new Set<string>();
    if (options.current) for (let folder = parentPath(options.current); folder && isWithin(folder, options.tree.path); folder = parentPath(folder)) open.add(folder);
    this.openFolders = open;
    this.chosen = options.current;
    if (options.current && options.preview) this.#showPreview(options.current);
    this.open = true;
    void this.updateComplete.then(() => this.#searchField()?.focus());
    return new Promise((resolve) => (this.#resolve = resolve));
  }

  #finish(path: string | null): void {
    const resolve = this.#resolve;
    this.#resolve = undefined;
    this.open = false;
    resolve?.(path);
  }

  #rows(): PickRow[] {
    return this.pickState ? pickRows(this.pickState, this.openFolders, this.search) : [];
  }

  #searchField(): HTMLElement | null | undefined {
    return this.renderRoot.querySelector<HTMLElement>("sl-input");
  }

  #rowElements(): HTMLElement[] {
    return [...this.renderRoot.querySelectorAll<HTMLElement>(".row")];
  }

  #toggle(path: string, open?: boolean): void {
    const next = new Set(this.openFolders);
    if (open ?? !next.has(path)) next.add(path);
    else next.delete(path);
    this.openFolders = next;
  }

  #showPreview(path: string): void {
    const asked = ++this.#previewAsked;
    this.chosen = path;
    this.previewText = undefined;
    this.pickState?.preview?.(path).then(
      (text) => asked === this.#previewAsked && (this.previewText = text),
      () => asked === this.#previewAsked && (this.previewText = ""),
    );
  }

  #clickItem(path: string): void {
    if (this.pickState?.preview) this.#showPreview(path);
    else this.#finish(path);
  }

  #onSearchKey(event: KeyboardEvent): void {
    if (event.key === "ArrowDown") {
      event.preventDefault();
      this.#rowElements()[0]?.focus();
    } else if (event.key === "Enter") {
      event.preventDefault();
      const first = this.#rows().find((row) => row.type === "item");
      if (first && first.type === "item") this.#finish(first.item.path);
    }
  }

  #onRowKey(event: KeyboardEvent, row: PickRow): void {
    const rows = this.#rowElements();
    const at = rows.indexOf(event.currentTarget as HTMLElement);
    if (event.key === "ArrowDown") {
      event.preventDefault();
      rows[at + 1]?.focus();
    } else if (event.key === "ArrowUp") {
      event.preventDefault();
      if (at <= 0) this.#searchField()?.focus();
      else rows[at - 1]?.focus();
    } else if (event.key === "ArrowRight" && row.type === "folder") {
      event.preventDefault();
      this.#toggle(row.node.path, true);
    } else if (event.key === "ArrowLeft" && row.type === "folder") {
      event.preventDefault();
      this.#toggle(row.node.path, false);
    } else if (event.key === "Enter") {
      event.preventDefault();
      if (row.type === "item") this.#finish(row.item.path);
      else if (row.type === "none") this.#finish("");
      else if (row.type === "folder") this.#toggle(row.node.path);
    } else if (event.key.length === 1 && !event.ctrlKey && !event.metaKey && !event.altKey) {
      // Typing on a row goes on in the search.
      event.preventDefault();
      this.search += event.key;
      const field = this.#searchField() as (HTMLElement & { value: string }) | null | undefined;
      if (field) field.value = this.search;
      field?.focus();
    }
  }

  #renderRow(row: PickRow) {
    const pad = (level: number) => `padding-left: ${0.5 + 1.1 * level}rem`;
    switch (row.type) {
      case "none":
        return html`<button class="row" data-kind="none" aria-selected=${String(this.chosen === "")} @click=${() => this.#finish("")} @keydown=${(e: KeyboardEvent) => this.#onRowKey(e, row)}>
          <sl-icon name="slash-circle"></sl-icon><span class="name">${this.pickState?.none}</span>
        </button>`;
      case "heading":
        return html`<div class="heading" role="presentation">${row.node.name}</div>`;
      case "folder": {
        const open = this.openFolders.has(row.node.path);
        return html`<button
          class="row"
          data-kind="folder"
          data-path=${row.node.path}
          aria-expanded=${String(open)}
          style=${pad(row.level)}
          @click=${() => this.#toggle(row.node.path)}
          @keydown=${(e: KeyboardEvent) => this.#onRowKey(e, row)}
        >
          <sl-icon name=${open ? "chevron-down" : "chevron-right"}></sl-icon>
          <sl-icon name=${open ? "folder2-open" : "folder"}></sl-icon>
          <span class="name">${row.node.name}</span>
          <span class="count">${allItems(row.node).length}</span>
        </button>`;
      }
      case "item":
        return html`<button
          class="row"
          data-kind="item"
          data-path=${row.item.path}
          aria-selected=${String(this.chosen === row.item.path)}
          style=${pad(row.level)}
          @click=${() => this.#clickItem(row.item.path)}
          @dblclick=${() => this.#finish(row.item.path)}
          @keydown=${(e: KeyboardEvent) => this.#onRowKey(e, row)}
        >
          <sl-icon name=${row.item.icon ?? "file-earmark"}></sl-icon>
          <span class="name">${row.item.name}</span>
          ${row.folder ? html`<span class="folder">${row.folder}</span>` : nothing}
          ${row.item.meta ? html`<span class="meta">${row.item.meta}</span>` : nothing}
        </button>`;
    }
  }

  #renderPreview() {
    if (!this.pickState?.preview) return nothing;
    const text = this.chosen ? this.previewText : undefined;
    const shown = !this.chosen ? t("Click a script to see it here.") : text === undefined ? "" : text === "" ? t("This script is empty.") : text.slice(0, PREVIEW_CHARS);
    return html`<div class="preview" data-role="preview">${shown}</div>`;
  }

  override render() {
    const pick = this.pickState;
    if (!pick) return html``;
    const rows = this.#rows();
    const searching = this.search.trim() !== "";
    const found = rows.filter((row) => row.type === "item").length;
    const emptyTree = !searching && allItems(pick.tree).length === 0 && pick.none === undefined;
    return keyed(this.#pickCount, html`<sl-dialog label=${pick.title} ?open=${this.open} style="--width: ${pick.preview ? "52rem" : "32rem"}" @sl-request-close=${(e: Event) => e.target === e.currentTarget && this.#finish(null)}>
      <sl-input
        autofocus
        label=${t("Search")}
        placeholder=${pick.placeholder ?? t("Search by name or folder")}
        clearable
        .value=${this.search}
        @sl-input=${(e: Event) => (this.search = (e.target as HTMLInputElement).value)}
        @keydown=${(e: KeyboardEvent) => this.#onSearchKey(e)}
      ></sl-input>
      ${searching ? html`<div class="found">${found > 0 ? t("{found} found", [found]) : t("Nothing matches.")}</div>` : nothing}
      <div class="body">
        <div class="list" role="listbox" aria-label=${pick.title}>
          ${emptyTree ? html`<div class="found">${pick.empty ?? t("Nothing here yet.")}</div>` : rows.map((row) => this.#renderRow(row))}
        </div>
        ${this.#renderPreview()}
      </div>
      <sl-button slot="footer" @click=${() => this.#finish(null)}>${t("Cancel")}</sl-button>
      ${pick.preview
        ? html`<sl-button slot="footer" variant="primary" ?disabled=${!this.chosen} @click=${() => this.chosen && this.#finish(this.chosen)}>${t("OK")}</sl-button>`
        : nothing}
    </sl-dialog>`);
  }
}

/** Asks the page's item picker: the chosen path, "" for the none row, or null when cancelled. */
export function pickItem(options: ItemPick): Promise<string | null> {
  return pickerElement<ItemPicker>("velmora-item-picker").pick(options);
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-item-picker": ItemPicker;
  }
}
