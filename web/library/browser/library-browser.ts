// The Create screen's library sidebar: the media sections, scripts, projects
// and the trash as folding trees, with menus for every folder and item,
// selection with tick boxes, moves by menu or by dragging, and sort orders.
import "@shoelace-style/shoelace/dist/components/alert/alert.js";
import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/checkbox/checkbox.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import "@shoelace-style/shoelace/dist/components/icon/icon.js";
import "@shoelace-style/shoelace/dist/components/icon-button/icon-button.js";
import "@shoelace-style/shoelace/dist/components/input/input.js";
import "@shoelace-style/shoelace/dist/components/menu/menu.js";
import "@shoelace-style/shoelace/dist/components/menu-item/menu-item.js";
import "@shoelace-style/shoelace/dist/components/menu-label/menu-label.js";
import { LitElement, html, nothing, type PropertyValues } from "lit";
import { customElement, property, state } from "lit/decorators.js";
import { live } from "lit/directives/live.js";
import { Tracking, watch } from "../../base/reactive";
import { librarySync, type SyncMenuEntry } from "../sync-view";
import { appSettings } from "../../base/settings";
import { screens } from "../../base/screens";
import { t } from "../../i18n/index";
import { audioExtractor } from "../audio-extractor";
import { displayPath } from "../display-path";
import { uniquePath } from "../library";
import { libraryStore } from "../library-store";
import { betweenProjectSaves, PROJECT_SUFFIX, renameProjectFile, trashProjectFile } from "../project-actions";
import { baseName, isWithin, joinPath, keepExtension, parentPath, PROJECTS, SCRIPTS, sectionFolders, stemOf } from "../paths";
import { trashDaysLeft, type TrashedItem } from "../trash";
import { followMovedMedia, movedPath } from "../tree/follow-moved-media";
import { fileKind, kindIcons, mediaMeta } from "../tree/kinds";
import { libraryTree } from "../tree/library-tree";
import { setSortOrder, sortLabel, sortOrders, sortValues, type SortSection } from "../tree/sort-orders";
import { sortedEntries } from "../tree/sorted-entries";
import { allItems, findFolder, type FileItem, type MediaItem, type TreeNode } from "../tree/types";
import { browserStyles } from "./library-browser-styles";
import { captureWorks, type AddHow } from "./capture-checks";
import { describeTicked } from "./describe-ticked";
import { pickFolder } from "./folder-picker";
import { loadOpenFolders, saveOpenFolders } from "./stored-records";
import { keepExisting, tickState, toggleTick, topTicked } from "./ticks";

export type BrowserSection = SortSection;
type AnyItem = MediaItem | FileItem;
type AnyNode = TreeNode<AnyItem>;

const sectionIds: readonly BrowserSection[] = ["video", "audio", "images", "scripts", "projects"];
const mediaSections = new Set<BrowserSection>(["video", "audio", "images"]);
const sectionRoots: Record<BrowserSection, string> = { ...sectionFolders, scripts: SCRIPTS, projects: PROJECTS };
const DRAG_START_PX = 6;

const sectionTitle = (section: BrowserSection) =>
  ({ video: t("Video"), audio: t("Audio"), images: t("Images"), scripts: t("Scripts"), projects: t("Projects") })[section];

const emptyText = (section: BrowserSection) =>
  ({ video: t("No video yet."), audio: t("No audio yet."), images: t("No images yet."), scripts: t("No scripts yet."), projects: t("No projects yet.") })[section];

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function sectionOfPath(path: string): BrowserSection | undefined {
  return sectionIds.find((section) => isWithin(path, sectionRoots[section]));
}

interface MenuEntry {
  label: string;
  run?: () => unknown;
  disabled?: boolean;
  /** A heading above indented entries. */
  children?: MenuEntry[];
  checked?: boolean;
}

interface OpenMenu {
  title: string;
  x: number;
  y: number;
  entries: MenuEntry[];
}

interface Naming {
  mode: "new" | "rename";
  section: BrowserSection;
  /** New folder: where it goes. Rename: the item or folder. */
  path: string;
  folder: boolean;
  value: string;
  error: string;
  busy: boolean;
}

interface Deleting {
  paths: string[];
  what: string;
  media: boolean;
  folder: boolean;
}

interface Drag {
  path: string;
  section: BrowserSection;
  folder: boolean;
  x: number;
  y: number;
  active: boolean;
  target?: string;
}

@customElement("velmora-library-browser")
export class LibraryBrowser extends Tracking(LitElement) {
  static override styles = browserStyles;

  /** The library path shown as chosen; its folders open. */
  @property() selected = "";
  /** A line shown above the media sections. */
  @property() mediaHint = "";

  onmedia?: (item: MediaItem) => void;
  onscript?: (item: FileItem) => void;
  onproject?: (item: FileItem) => void;
  onnewproject?: (folder: string) => void;
  onaddmedia?: (how: AddHow, section: BrowserSection, folder: string) => void;
  onhide?: () => void;
  ondragout?: (what: { path: string; section: BrowserSection }, x: number, y: number) => void;
  onmoved?: (from: string, to: string) => void;
  ondeleted?: (path: string) => void;
  onrestored?: (path: string, record: TrashedItem) => void;

  @state() private openFolders: Record<string, boolean> = loadOpenFolders();
  @state() private selecting = false;
  @state() private ticked = new Set<string>();
  @state() private error = "";
  @state() private menu: OpenMenu | undefined;
  @state() private naming: Naming | undefined;
  @state() private deleting: Deleting | undefined;
  @state() private purging: { all: number } | undefined;
  @state() private drag: Drag | undefined;
  /** The video whose sound is being extracted, and how far it got. */
  @state() private extracting: { name: string; fraction: number | undefined } | undefined;
  #stops: (() => void)[] = [];
  #suppressClick = false;

  override connectedCallback(): void {
    super.connectedCallback();
    this.#stops.push(watch(() => libraryStore.version, () => void libraryTree.refresh(), true));
    // Paths that left the library leave the ticked set.
    this.#stops.push(
      watch(
        () => libraryTree.media,
        () => {
          const next = keepExisting(this.ticked, (path) => this.#exists(path));
          if (next.size !== this.ticked.size) this.ticked = next;
        },
      ),
    );
    window.addEventListener("pointermove", this.#onPointerMove);
    window.addEventListener("pointerup", this.#onPointerUp);
    window.addEventListener("keydown", this.#onKey);
  }

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    for (const stop of this.#stops.splice(0)) stop();
    window.removeEventListener("pointermove", this.#onPointerMove);
    window.removeEventListener("pointerup", this.#onPointerUp);
    window.removeEventListener("keydown", this.#onKey);
  }

  protected override willUpdate(changed: PropertyValues<this>): void {
    if (changed.has("selected") && this.selected) this.#openTo(this.selected);
  }

  // --- the trees -----------------------------------------------------------------------------

  #node(section: BrowserSection): AnyNode {
    if (section === "scripts") return libraryTree.scripts as AnyNode;
    if (section === "projects") return libraryTree.projects as AnyNode;
    return libraryTree.section(section) as AnyNode;
  }

  #folderNode(path: string): AnyNode | undefined {
    const section = sectionOfPath(path);
    return section ? findFolder(this.#node(section), path) : undefined;
  }

  #itemAt(path: string): AnyItem | undefined {
    const folder = this.#folderNode(parentPath(path));
    return folder?.items.find((item) => item.path === path);
  }

  #exists(path: string): boolean {
    return this.#folderNode(path) !== undefined || this.#itemAt(path) !== undefined;
  }

  readonly #childrenOf = (path: string): string[] | undefined => {
    const node = this.#folderNode(path);
    return node ? [...node.folders.map((f) => f.path), ...node.items.map((i) => i.path)] : undefined;
  };

  /** The name shown for an item or folder. */
  itemName(path: string, section: BrowserSection): string {
    const folder = this.#folderNode(path);
    if (folder) return path === sectionRoots[section] ? sectionTitle(section) : folder.name;
    const item = this.#itemAt(path);
    return item ? this.#shownName(item, section) : baseName(path);
  }

  #shownName(item: AnyItem, section: BrowserSection): string {
    if (section === "scripts") return stemOf(item.name);
    if (section === "projects") return item.name.endsWith(PROJECT_SUFFIX) ? item.name.slice(0, -PROJECT_SUFFIX.length) : item.name;
    return item.name;
  }

  // --- open folders --------------------------------------------------------------------------

  #isOpen(path: string): boolean {
    return this.openFolders[path] === true;
  }

  #setOpen(changes: Record<string, boolean>): void {
    this.openFolders = { ...this.openFolders, ...changes };
    saveOpenFolders(this.openFolders);
  }

  #openTo(path: string): void {
    const changes: Record<string, boolean> = {};
    for (let folder = parentPath(path); folder && sectionOfPath(folder); folder = parentPath(folder)) if (!this.#isOpen(folder)) changes[folder] = true;
    if (Object.keys(changes).length > 0) this.#setOpen(changes);
  }

  /** The open state of a moved or renamed folder goes with it. */
  #followOpen(from: string, to: string): void {
    const next: Record<string, boolean> = {};
    for (const [path, open] of Object.entries(this.openFolders)) next[movedPath(path, [[from, to]]) ?? path] = open;
    this.openFolders = next;
    saveOpenFolders(next);
  }

  // --- actions -------------------------------------------------------------------------------

  async #run(work: () => Promise<unknown>): Promise<void> {
    this.error = "";
    try {
      await work();
    } catch (error) {
      this.error = messageOf(error);
    }
  }

  #openItem(item: AnyItem, section: BrowserSection): void {
    if (this.#suppressClick) return;
    const sync = librarySync();
    if (sync && ((item as MediaItem).cloudOnly || sync.isCloudOnly(item.path))) {
      // Only in the cloud (or still downloading): it opens once it is here.
      void this.#run(async () => {
        try {
          await sync.download(item.path);
        } catch (error) {
          throw new Error(t("Couldn't download it: {err instanceof Error ? err.message : String(err)}", [messageOf(error)]));
        }
        await libraryTree.refresh();
        this.#open(item, section);
      });
      return;
    }
    this.#open(item, section);
  }

  #open(item: AnyItem, section: BrowserSection): void {
    if (mediaSections.has(section)) this.onmedia?.(item as MediaItem);
    else if (section === "scripts") this.onscript?.(item as FileItem);
    else this.onproject?.(item as FileItem);
  }

  #addTarget(section: BrowserSection): string {
    const root = sectionRoots[section];
    const folder = parentPath(this.selected);
    return this.selected && isWithin(folder, root) ? folder : root;
  }

  #addEntries(section: BrowserSection, folder: string): MenuEntry[] {
    const add = (how: AddHow, label: string): MenuEntry[] =>
      captureWorks(how) ? [{ label, run: () => this.onaddmedia?.(how, section, folder) }] : [];
    switch (section) {
      case "video":
        return [
          ...add("upload", t("Add a copy of a file")),
          ...add("camera", t("New camera recording")),
          ...add("screen", t("New screen recording")),
          ...add("both", t("New screen and camera recording")),
          ...add("live", t("Go live")),
        ];
      case "audio":
        return [...add("upload", t("Add a copy of a file")), ...add("audio", t("New audio recording"))];
      case "images":
        return [...add("upload", t("Add copies of images")), ...add("draw", t("New drawing"))];
      case "scripts":
        return [{ label: t("New script"), run: () => this.#run(() => this.#newScript(folder)) }];
      case "projects":
        return [{ label: t("New project"), run: () => this.onnewproject?.(folder) }];
    }
  }

  async #newScript(folder: string): Promise<void> {
    const path = await uniquePath(joinPath(folder, `${t("New script")}.txt`));
    await libraryStore.writeText(path, "");
    await libraryTree.refresh();
    this.#openTo(path);
    this.onscript?.({ path, name: baseName(path), kind: "file" });
  }

  #showMenu(event: Event, title: string, entries: MenuEntry[]): void {
    event.stopPropagation();
    const rect = (event.currentTarget as HTMLElement).getBoundingClientRect();
    this.menu = { title, x: rect.left, y: rect.bottom, entries };
  }

  #folderMenu(event: Event, node: AnyNode, section: BrowserSection): void {
    const entries: MenuEntry[] = [];
    if (mediaSections.has(section)) entries.push({ label: t("Add here"), children: this.#addEntries(section, node.path) });
    else if (section === "scripts") entries.push({ label: t("New script here"), run: () => this.#run(() => this.#newScript(node.path)) });
    else if (section === "projects") entries.push({ label: t("New project here"), run: () => this.onnewproject?.(node.path) });
    entries.push({ label: t("New folder inside"), run: () => this.#startNaming("new", section, node.path, true) });
    entries.push({ label: t("Rename"), run: () => this.renameItem(node.path, section) });
    entries.push(...(librarySync()?.folderEntries(node.path) ?? []));
    entries.push({ label: t("Delete"), run: () => this.deleteItem(node.path, section) });
    this.#showMenu(event, t("Actions for folder {folder.name}", [node.name]), entries);
  }

  #itemMenu(event: Event, item: AnyItem, section: BrowserSection): void {
    const name = this.#shownName(item, section);
    const sync = (librarySync()?.itemEntries(item.path, this.#isFileItem(item)) ?? []).map((e) => this.#syncEntry(e));
    const download = sync.filter((e) => e.label === t("Download"));
    const entries: MenuEntry[] = [
      ...download,
      { label: t("Rename"), run: () => this.renameItem(item.path, section) },
      { label: t("Move to folder"), run: () => this.moveItem(item.path, section) },
      ...sync.filter((e) => !download.includes(e)),
    ];
    // Sharing, exporting and posting of a file or project happen on the Publish screen.
    if (mediaSections.has(section)) entries.push({ label: t("Publish…"), run: () => void screens.publish(item.path) });
    else if (section === "projects") entries.push({ label: t("Publish…"), run: () => screens.publishProject(item.path) });
    if (section === "video" && audioExtractor()) {
      entries.push({ label: t("Extract audio"), disabled: this.extracting !== undefined, run: () => void this.#extractAudio(item.path, name) });
    }
    entries.push({ label: t("Delete"), run: () => this.deleteItem(item.path, section) });
    this.#showMenu(event, t("Actions for {name}", [name]), entries);
  }

  async #extractAudio(path: string, name: string): Promise<void> {
    const extract = audioExtractor();
    if (!extract || this.extracting) return;
    this.error = "";
    this.extracting = { name, fraction: undefined };
    try {
      const saved = await extract(path, { onProgress: (fraction) => (this.extracting = { name, fraction }) });
      await libraryTree.refresh();
      this.#openTo(saved);
    } catch (error) {
      this.error = t("Couldn't extract the audio: {err instanceof Error ? err.message : String(err)}", [messageOf(error)]);
    } finally {
      this.extracting = undefined;
    }
  }

  #renderExtracting() {
    const extracting = this.extracting;
    if (!extracting) return nothing;
    const percent = extracting.fraction === undefined ? "" : ` ${Math.round(extracting.fraction * 100)}%`;
    return html`<div class="hint" role="status">${t("Extracting audio from {extracting.name}…", [extracting.name])}${percent}</div>`;
  }

  /** A take is a folder of files; every other item is one file. */
  #isFileItem(item: AnyItem): boolean {
    return (item as MediaItem).kind !== "take";
  }

  /** A sync entry whose work reports its failure like the browser's own actions. */
  #syncEntry(entry: SyncMenuEntry): MenuEntry {
    const run = entry.run;
    return {
      label: entry.label,
      disabled: entry.disabled,
      run: run ? () => this.#run(async () => run()) : undefined,
      children: entry.children?.map((child) => this.#syncEntry(child)),
    };
  }

  #syncMark(path: string, isFile: boolean, words: boolean) {
    const mark = librarySync()?.mark(path, isFile);
    if (!mark) return nothing;
    return html`<sl-icon class="sync-mark" name=${mark.icon} label=${mark.words} title=${mark.words}></sl-icon>${words && mark.icon !== "cloud-check"
        ? html`<span class="sync-words">${mark.words}</span>`
        : nothing}`;
  }

  #sortMenu(event: Event, section: BrowserSection): void {
    this.#showMenu(
      event,
      t("Sort {title}: {SORTS[sort[section]]}", [sectionTitle(section), sortLabel(sortOrders[section])]),
      sortValues.map((order) => ({ label: sortLabel(order), checked: sortOrders[section] === order, run: () => setSortOrder(section, order) })),
    );
  }

  // --- names ---------------------------------------------------------------------------------

  #startNaming(mode: Naming["mode"], section: BrowserSection, path: string, folder: boolean): void {
    const value = mode === "new" ? "" : folder ? baseName(path) : this.itemName(path, section);
    this.naming = { mode, section, path, folder, value, error: "", busy: false };
  }

  /** Asks for a new name of the item or folder. */
  renameItem(path: string, section: BrowserSection): void {
    const folder = this.#folderNode(path) !== undefined;
    this.#startNaming("rename", section, path, folder || (this.#itemAt(path) as MediaItem | undefined)?.kind === "take");
  }

  async #submitNaming(): Promise<void> {
    const naming = this.naming;
    if (!naming || naming.busy) return;
    this.naming = { ...naming, busy: true, error: "" };
    try {
      if (naming.mode === "new") {
        const created = await libraryStore.createFolder(naming.path, naming.value);
        this.#setOpen({ [naming.path]: true, [created]: true });
        await libraryTree.refresh();
      } else {
        const from = naming.path;
        const old = baseName(from);
        let name = naming.value.trim();
        if (naming.section !== "projects" && !naming.folder) name = keepExtension(old, name);
        // A project file is renamed by the project store, so its name inside follows and no save of the open project lands on the old path.
        const to =
          naming.section !== "projects"
            ? await libraryStore.rename(from, name)
            : naming.folder
              ? await betweenProjectSaves(() => libraryStore.rename(from, name))
              : await renameProjectFile(from, name);
        if (mediaSections.has(naming.section)) await followMovedMedia([[from, to]]);
        if (naming.folder) this.#followOpen(from, to);
        await libraryTree.refresh();
        if (to !== from) this.onmoved?.(from, to);
      }
      this.naming = undefined;
    } catch (error) {
      this.naming = { ...naming, busy: false, error: messageOf(error) };
    }
  }

  // --- moves ---------------------------------------------------------------------------------

  async #moveTo(path: string, section: BrowserSection, folder: string): Promise<string> {
    const move = () => libraryStore.move(path, folder);
    const to = section === "projects" ? await betweenProjectSaves(move) : await move();
    if (to === path) return to;
    if (mediaSections.has(section)) await followMovedMedia([[path, to]]);
    this.#followOpen(path, to);
    this.#setOpen({ [folder]: true });
    await libraryTree.refresh();
    this.onmoved?.(path, to);
    return to;
  }

  /** Asks for a folder of the item's section and moves the item there. */
  moveItem(path: string, section: BrowserSection): void {
    void this.#run(async () => {
      const folder = this.#folderNode(path) !== undefined;
      const target = await pickFolder({
        title: t("Move {itemName(path, section)}", [this.itemName(path, section)]),
        root: this.#node(section),
        current: parentPath(path),
        ...(folder ? { exclude: [path] } : {}),
      });
      if (target !== null) await this.#moveTo(path, section, target);
    });
  }

  #tickedSection(): BrowserSection | undefined {
    const sections = new Set([...this.ticked].map((path) => sectionOfPath(path)));
    return sections.size === 1 ? [...sections][0] : undefined;
  }

  #describe(paths: readonly string[], withInside: boolean): string {
    return describeTicked(paths, withInside, {
      folder: (path) => {
        const node = this.#folderNode(path);
        return node ? { items: allItems(node).length } : undefined;
      },
    });
  }

  async #moveTicked(): Promise<void> {
    const section = this.#tickedSection();
    if (!section) return;
    const paths = topTicked(this.ticked);
    const target = await pickFolder({
      title: t("Move {describeTicked(paths, false)}", [this.#describe(paths, false)]),
      root: this.#node(section),
      exclude: paths.filter((path) => this.#folderNode(path) !== undefined),
    });
    if (target === null) return;
    const failures: string[] = [];
    for (const path of paths) {
      try {
        await this.#moveTo(path, section, target);
      } catch (error) {
        failures.push(messageOf(error));
      }
    }
    this.ticked = new Set();
    if (failures.length === 1 && paths.length === 1) throw new Error(failures[0]);
    if (failures.length > 0) throw new Error(t("Couldn't move {failed} of {paths.length}: {first}", [failures.length, paths.length, failures[0]]));
  }

  // --- dragging ------------------------------------------------------------------------------

  #onPointerDown(event: PointerEvent, path: string, section: BrowserSection, folder: boolean): void {
    if (event.button !== 0 || event.pointerType === "touch" || this.selecting) return;
    if ((event.target as HTMLElement).closest?.("sl-icon-button, sl-checkbox, .chevron")) return;
    this.drag = { path, section, folder, x: event.clientX, y: event.clientY, active: false };
  }

  /** Is `folder` a place the dragged thing may go: not where it lies already, not itself or inside it. */
  #validTarget(drag: Drag, folder: string): boolean {
    return folder !== parentPath(drag.path) && !isWithin(folder, drag.path);
  }

  #dropTargetAt(drag: Drag, x: number, y: number): string | undefined {
    for (const row of this.renderRoot.querySelectorAll<HTMLElement>("[data-drop]")) {
      if (row.dataset["section"] !== drag.section) continue;
      const rect = row.getBoundingClientRect();
      if (x >= rect.left && x <= rect.right && y >= rect.top && y <= rect.bottom) {
        const folder = row.dataset["drop"]!;
        return this.#validTarget(drag, folder) ? folder : undefined;
      }
    }
    return undefined;
  }

  readonly #onPointerMove = (event: PointerEvent) => {
    const drag = this.drag;
    if (!drag) return;
    const active = drag.active || Math.hypot(event.clientX - drag.x, event.clientY - drag.y) >= DRAG_START_PX;
    if (!active) return;
    const target = this.#dropTargetAt(drag, event.clientX, event.clientY);
    if (!drag.active || target !== drag.target) this.drag = { ...drag, active: true, ...(target === undefined ? { target: undefined } : { target }) };
  };

  readonly #onPointerUp = (event: PointerEvent) => {
    const drag = this.drag;
    this.drag = undefined;
    if (!drag?.active) return;
    // The release ends a drag, not a click on the row under it.
    this.#suppressClick = true;
    setTimeout(() => (this.#suppressClick = false));
    const target = this.#dropTargetAt(drag, event.clientX, event.clientY);
    if (target !== undefined) void this.#run(() => this.#moveTo(drag.path, drag.section, target));
    else if (!drag.folder) this.ondragout?.({ path: drag.path, section: drag.section }, event.clientX, event.clientY);
  };

  readonly #onKey = (event: KeyboardEvent) => {
    if (event.key !== "Escape") return;
    if (this.drag) this.drag = undefined;
    else if (this.menu) this.menu = undefined;
  };

  // --- deleting ------------------------------------------------------------------------------

  /** Asks before moving the item or folder to the trash. */
  deleteItem(path: string, section: BrowserSection): void {
    this.#askDelete([path], section);
  }

  #askDelete(paths: string[], section: BrowserSection | undefined): void {
    const single = paths.length === 1 ? paths[0]! : undefined;
    const folder = single !== undefined && this.#folderNode(single) !== undefined;
    const what = single !== undefined ? (folder ? this.#describe(paths, true) : `\u201c${this.itemName(single, section ?? "video")}\u201d`) : this.#describe(paths, true);
    this.deleting = { paths, what, media: paths.some((path) => mediaSections.has(sectionOfPath(path) ?? "scripts")), folder };
  }

  async #confirmDelete(): Promise<void> {
    const deleting = this.deleting;
    if (!deleting) return;
    this.deleting = undefined;
    await this.#run(async () => {
      const failures: string[] = [];
      for (const path of deleting.paths) {
        try {
          // An open project is saved and closed first, so no later save writes it back.
          if (sectionOfPath(path) === "projects") await trashProjectFile(path);
          else await libraryStore.trash(path);
          this.ondeleted?.(path);
        } catch (error) {
          failures.push(messageOf(error));
        }
      }
      this.ticked = new Set([...this.ticked].filter((path) => !deleting.paths.includes(path)));
      await libraryTree.refresh();
      if (failures.length === 1 && deleting.paths.length === 1) throw new Error(failures[0]);
      if (failures.length > 0) throw new Error(t("Couldn't delete {failed} of {paths.length}: {first}", [failures.length, deleting.paths.length, failures[0]]));
    });
  }

  // --- rendering -----------------------------------------------------------------------------

  #tick(path: string, name: string) {
    if (!this.selecting) return nothing;
    const tick = tickState(this.ticked, path, this.#childrenOf);
    return html`<sl-checkbox
      size="small"
      aria-label=${name}
      .checked=${live(tick === "all")}
      .indeterminate=${live(tick === "some")}
      @sl-change=${() => (this.ticked = toggleTick(this.ticked, path, this.#childrenOf))}
    ></sl-checkbox>`;
  }

  #renderEntries(section: BrowserSection, node: AnyNode, level: number): unknown {
    const order = sortOrders[section];
    const sync = librarySync();
    const filtering = sync?.filtering() ?? false;
    return this.#filtered(sortedEntries(node, order, (item) => this.#shownName(item, section)), filtering).map((entry) =>
      "folder" in entry ? this.#renderFolder(section, entry.folder, level) : this.#renderItem(section, entry.item, level),
    );
  }

  /** Entries the library filter shows; a folder stays while anything in it does. */
  #filtered<E extends { folder: AnyNode } | { item: AnyItem }>(entries: E[], filtering: boolean): E[] {
    const sync = librarySync();
    if (!filtering || !sync) return entries;
    return entries.filter((entry) => ("folder" in entry ? this.#anyShown(entry.folder) : sync.shows(entry.item.path, this.#isFileItem(entry.item))));
  }

  #anyShown(node: AnyNode): boolean {
    const sync = librarySync();
    if (!sync) return true;
    return node.items.some((item) => sync.shows(item.path, this.#isFileItem(item))) || node.folders.some((f) => this.#anyShown(f as AnyNode));
  }

  #renderFolder(section: BrowserSection, node: AnyNode, level: number) {
    const open = this.#isOpen(node.path);
    const target = this.drag?.active && this.drag.target === node.path;
    return html`<div
        class="row folder ${target ? "drop-target" : ""} ${this.drag?.active && this.drag.path === node.path ? "dragging" : ""}"
        style="padding-left: ${0.25 + 1.1 * level}rem"
        data-path=${node.path}
        data-drop=${node.path}
        data-section=${section}
        @pointerdown=${(e: PointerEvent) => this.#onPointerDown(e, node.path, section, true)}
      >
        <sl-icon-button class="chevron" name=${open ? "chevron-down" : "chevron-right"} label=${node.name} @click=${() => this.#setOpen({ [node.path]: !open })}></sl-icon-button>
        ${this.#tick(node.path, node.name)}
        <sl-icon name=${open ? "folder2-open" : "folder"}></sl-icon>
        <span class="name" @click=${() => !this.#suppressClick && this.#setOpen({ [node.path]: !open })}>${node.name}</span>
        ${this.#syncMark(node.path, false, false)}
        <sl-icon-button name="three-dots" label=${t("Actions for folder {folder.name}", [node.name])} @click=${(e: Event) => this.#folderMenu(e, node, section)}></sl-icon-button>
      </div>
      ${open ? this.#renderEntries(section, node, level + 1) : nothing}`;
  }

  #itemIcon(item: AnyItem, section: BrowserSection): string {
    if (section === "scripts") return "file-earmark-text";
    if (section === "projects") return "film";
    return kindIcons[(item as MediaItem).kind];
  }

  #renderItem(section: BrowserSection, item: AnyItem, level: number) {
    const name = this.#shownName(item, section);
    const media = mediaSections.has(section);
    return html`<div
      class="row item ${item.path === this.selected ? "selected" : ""} ${this.drag?.active && this.drag.path === item.path ? "dragging" : ""}"
      style="padding-left: ${0.25 + 1.1 * level + 1.6}rem"
      data-path=${item.path}
      data-section=${section}
      @pointerdown=${(e: PointerEvent) => this.#onPointerDown(e, item.path, section, false)}
    >
      ${this.#tick(item.path, name)}
      <sl-icon name=${this.#itemIcon(item, section)}></sl-icon>
      <span class="name" @click=${() => this.#openItem(item, section)} title=${media ? mediaMeta(item as MediaItem) : name}>${name}</span>
      ${this.#syncMark(item.path, this.#isFileItem(item), true)}
      <sl-icon-button name="three-dots" label=${t("Actions for {name}", [name])} @click=${(e: Event) => this.#itemMenu(e, item, section)}></sl-icon-button>
    </div>`;
  }

  #renderSection(section: BrowserSection) {
    const root = this.#node(section);
    const title = sectionTitle(section);
    const open = this.#isOpen(root.path);
    const empty = root.folders.length === 0 && root.items.length === 0;
    const target = this.drag?.active && this.drag.target === root.path;
    return html`<section data-section-id=${section}>
      <header class="row header ${target ? "drop-target" : ""}" data-drop=${root.path} data-section=${section}>
        <sl-icon-button class="chevron" name=${open ? "chevron-down" : "chevron-right"} label=${title} @click=${() => this.#setOpen({ [root.path]: !open })}></sl-icon-button>
        ${this.selecting
          ? html`<sl-checkbox
              size="small"
              aria-label=${t("All {title.toLowerCase()}", [title.toLowerCase()])}
              .checked=${live(tickState(this.ticked, root.path, this.#childrenOf) === "all")}
              .indeterminate=${live(tickState(this.ticked, root.path, this.#childrenOf) === "some")}
              @sl-change=${() => (this.ticked = toggleTick(this.ticked, root.path, this.#childrenOf))}
            ></sl-checkbox>`
          : nothing}
        <span class="title">${title}</span>
        <sl-icon-button
          name="sort-down"
          label=${t("Sort {title}: {SORTS[sort[section]]}", [title, sortLabel(sortOrders[section])])}
          @click=${(e: Event) => this.#sortMenu(e, section)}
        ></sl-icon-button>
        ${this.#addEntries(section, root.path).length > 0
          ? html`<sl-icon-button
              name="plus-lg"
              label=${section === "video" ? t("Add video") : section === "audio" ? t("Add audio") : section === "images" ? t("Add images") : section === "projects" ? t("New project") : t("New script")}
              @click=${(e: Event) => this.#showMenu(e, title, this.#addEntries(section, this.#addTarget(section)))}
            ></sl-icon-button>`
          : nothing}
        <sl-icon-button name="folder-plus" label=${t("New folder in {title}", [title])} @click=${() => this.#startNaming("new", section, root.path, true)}></sl-icon-button>
      </header>
      ${open
        ? empty
          ? html`<div class="empty">${libraryTree.loaded ? emptyText(section) : t("Loading…")}</div>`
          : librarySync()?.filtering() && !this.#anyShown(root)
            ? html`<div class="empty">${t("Nothing matches the filter.")}</div>`
            : this.#renderEntries(section, root, 1)
        : nothing}
    </section>`;
  }

  #renderTrash() {
    const open = this.#isOpen("Trash");
    const days = appSettings.trashDays;
    const now = Date.now();
    const items = libraryTree.trash;
    return html`<section data-section-id="trash">
      <header class="row header">
        <sl-icon-button class="chevron" name=${open ? "chevron-down" : "chevron-right"} label=${t("Trash")} @click=${() => this.#setOpen({ Trash: !open })}></sl-icon-button>
        <span class="title">${t("Trash")}</span>
        ${items.length > 0 ? html`<sl-button size="small" variant="text" @click=${() => (this.purging = { all: items.length })}>${t("Empty")}</sl-button>` : nothing}
      </header>
      ${open
        ? html`${items.length === 0
            ? html`<div class="empty">${t("Nothing in the trash.")}</div>`
            : items.map((item) => this.#renderTrashItem(item, days, now))}
          ${items.length > 0 ? html`<div class="note">${t("Kept on this device for {appSettings.trashDays} days (see Settings), then deleted for good.", [days])}</div>` : nothing}`
        : nothing}
    </section>`;
  }

  #renderTrashItem(item: TrashedItem, days: number, now: number) {
    const name = baseName(item.path);
    const icon = item.kind === "take" ? kindIcons.take : item.kind === "folder" ? "folder" : item.section === "media" ? kindIcons[fileKind(name) ?? "video"] : "file-earmark";
    const left = trashDaysLeft(item, days, now);
    const count = item.files ?? 0;
    return html`<div class="row trash-item" data-trash-id=${item.id}>
      <sl-icon name=${icon}></sl-icon>
      <div class="trash-text">
        <span class="name">${name}</span>
        ${item.kind === "folder" ? html`<span class="meta">${count === 1 ? t("{count} file", [count]) : t("{count} files", [count])}</span>` : nothing}
        <span class="meta place">${displayPath(parentPath(item.path))}</span>
        <span class="meta left">${left <= 1 ? t("Last day") : t("{left} days left", [left])}</span>
      </div>
      <sl-icon-button name="arrow-counterclockwise" label=${t("Restore {name}", [name])} @click=${() => void this.#run(() => this.#restore(item))}></sl-icon-button>
      <sl-icon-button name="x-lg" label=${t("Delete {name} for good", [name])} @click=${() => void this.#run(() => this.#purgeOne(item))}></sl-icon-button>
    </div>`;
  }

  async #restore(item: TrashedItem): Promise<void> {
    const path = await libraryStore.restore(item.id);
    await libraryTree.refresh();
    this.#openTo(path);
    this.onrestored?.(path, item);
  }

  async #purgeOne(item: TrashedItem): Promise<void> {
    await libraryStore.deleteForGood(item.id);
    await libraryTree.refresh();
  }

  #renderSelectionBar() {
    if (!this.selecting) return nothing;
    const count = this.ticked.size;
    const section = this.#tickedSection();
    return html`<div class="selection-bar">
      <span>${count > 0 ? t("{ticked.size} selected", [count]) : t("Select items or folders")}</span>
      ${count > 0 && section ? html`<sl-button size="small" @click=${() => void this.#run(() => this.#moveTicked())}>${t("Move")}</sl-button>` : nothing}
      ${count > 0 && (librarySync()?.selectionEntries(topTicked(this.ticked)).length ?? 0) > 0
        ? html`<sl-button
            size="small"
            @click=${(e: Event) =>
              this.#showMenu(e, t("Sync"), (librarySync()?.selectionEntries(topTicked(this.ticked)) ?? []).map((entry) => this.#syncEntry(entry)))}
            >${t("Sync")}</sl-button
          >`
        : nothing}
      ${count > 0 ? html`<sl-button size="small" variant="danger" outline @click=${() => this.#askDelete(topTicked(this.ticked), section)}>${t("Delete")}</sl-button>` : nothing}
    </div>`;
  }

  #renderMenu() {
    const menu = this.menu;
    if (!menu) return nothing;
    const close = () => (this.menu = undefined);
    const item = (entry: MenuEntry, indent = false): unknown =>
      entry.children
        ? html`<sl-menu-label>${entry.label}</sl-menu-label>${entry.children.map((child) => item(child, true))}`
        : html`<sl-menu-item
            type=${entry.checked === undefined ? "normal" : "checkbox"}
            ?checked=${entry.checked === true}
            ?disabled=${entry.disabled === true}
            class=${indent ? "indented" : ""}
            @click=${() => {
              close();
              void entry.run?.();
            }}
            >${entry.label}</sl-menu-item
          >`;
    return html`<div class="menu-backdrop" @click=${close} @contextmenu=${(e: Event) => (e.preventDefault(), close())}></div>
      <sl-menu class="popup-menu" aria-label=${menu.title} style="left: ${menu.x}px; top: ${menu.y}px">
        <sl-menu-label>${menu.title}</sl-menu-label>
        ${menu.entries.map((entry) => item(entry))}
      </sl-menu>`;
  }

  #renderNaming() {
    const naming = this.naming;
    if (!naming) return nothing;
    const label = naming.mode === "new" ? t("New folder") : naming.folder ? t("Rename folder") : t("Rename");
    return html`<sl-dialog class="naming" label=${label} open @sl-request-close=${(e: Event) => e.target === e.currentTarget && (this.naming = undefined)}>
      ${naming.mode === "new" ? html`<p class="trail">${t("In {folderTrail(naming.parent)}", [displayPath(naming.path)])}</p>` : nothing}
      <form
        @submit=${(e: Event) => {
          e.preventDefault();
          void this.#submitNaming();
        }}
      >
        <sl-input
          label=${t("Name")}
          autofocus
          .value=${live(naming.value)}
          @sl-input=${(e: Event) => (this.naming = { ...naming, value: (e.target as HTMLInputElement).value })}
          @keydown=${(e: KeyboardEvent) => e.key === "Enter" && (e.preventDefault(), void this.#submitNaming())}
        ></sl-input>
        ${naming.error ? html`<p class="danger" role="alert">${naming.error}</p>` : nothing}
      </form>
      <sl-button slot="footer" @click=${() => (this.naming = undefined)}>${t("Cancel")}</sl-button>
      <sl-button slot="footer" variant="primary" ?loading=${naming.busy} @click=${() => void this.#submitNaming()}
        >${naming.mode === "new" ? t("Create") : t("Rename")}</sl-button
      >
    </sl-dialog>`;
  }

  #renderDeleting() {
    const deleting = this.deleting;
    if (!deleting) return nothing;
    const days = appSettings.trashDays;
    const question =
      deleting.paths.length > 1
        ? t("Move {deleting.what} to the trash? You can restore them from there for {appSettings.trashDays} days.", [deleting.what, days])
        : t("Move {deleting.what} to the trash? You can restore it from there for {appSettings.trashDays} days.", [deleting.what, days]);
    const title = deleting.folder ? t("Delete folder") : t("Delete");
    return html`<sl-dialog class="deleting" label=${title} open @sl-request-close=${(e: Event) => e.target === e.currentTarget && (this.deleting = undefined)}>
      <p>${question}</p>
      ${deleting.media ? html`<p>${t("Projects that use this media will show it as missing unless you restore it.")}</p>` : nothing}
      <sl-button slot="footer" @click=${() => (this.deleting = undefined)}>${t("Cancel")}</sl-button>
      <sl-button slot="footer" variant="danger" @click=${() => void this.#confirmDelete()}>${title}</sl-button>
    </sl-dialog>`;
  }

  #renderPurging() {
    const purging = this.purging;
    if (!purging) return nothing;
    const question =
      purging.all === 1
        ? t("Delete the item in the trash for good? This can't be undone.")
        : t("Delete the {purging.all} items in the trash for good? This can't be undone.", [purging.all]);
    const empty = async () => {
      this.purging = undefined;
      await this.#run(async () => {
        await libraryStore.emptyTrash();
        await libraryTree.refresh();
      });
    };
    return html`<sl-dialog class="purging" label=${t("Empty the trash")} open @sl-request-close=${(e: Event) => e.target === e.currentTarget && (this.purging = undefined)}>
      <p>${question}</p>
      <sl-button slot="footer" @click=${() => (this.purging = undefined)}>${t("Cancel")}</sl-button>
      <sl-button slot="footer" variant="danger" @click=${() => void empty()}>${t("Empty the trash")}</sl-button>
    </sl-dialog>`;
  }

  override render() {
    return html`<div class="browser ${this.drag?.active ? "is-dragging" : ""}">
      <slot name="top"></slot>
      <div class="toolbar">
        <sl-button
          size="small"
          variant=${this.selecting ? "primary" : "default"}
          @click=${() => {
            this.selecting = !this.selecting;
            this.ticked = new Set();
          }}
          >${t("Multiselect")}</sl-button
        >
        ${this.onhide ? html`<sl-icon-button name="layout-sidebar-inset" label=${t("Hide the library")} @click=${() => this.onhide?.()}></sl-icon-button>` : nothing}
      </div>
      ${this.#renderSelectionBar()} ${this.#renderExtracting()} ${this.error ? html`<div class="danger" role="alert">${this.error}</div>` : nothing}
      ${this.mediaHint ? html`<div class="hint">${this.mediaHint}</div>` : nothing}
      ${sectionIds.map((section) => this.#renderSection(section))} ${this.#renderTrash()}
    </div>
    ${this.#renderMenu()} ${this.#renderNaming()} ${this.#renderDeleting()} ${this.#renderPurging()}`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-library-browser": LibraryBrowser;
  }
}
