// The add chooser: files dropped on the main window, handed over by the opened-files queue or
// picked with "Add a copy of a file" are sorted by section, shown for a last look, and copied
// into the library with progress and a stop button.
import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import "@shoelace-style/shoelace/dist/components/icon/icon.js";
import "@shoelace-style/shoelace/dist/components/progress-bar/progress-bar.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, state } from "lit/decorators.js";
import { invoke, listen, type UnlistenFn } from "../../../framework/page/index";
import { isDesktopApp } from "../../base/platform";
import { recordingActivity } from "../../base/recording";
import { screens } from "../../base/screens";
import { t } from "../../i18n/index";
import { pickFolder, type FolderLike } from "../browser/folder-picker";
import { libraryStore } from "../library-store";
import { libraryTree } from "../tree/library-tree";
import { classifyEntries, withNewEntries } from "./classify";
import { gatherDropped, gatherPaths } from "./gather";
import { importHelpers } from "./helpers";
import { importItems } from "./import-items";
import { importSections, type ImportItem, type ImportSection, type ItemStatus, type SourceEntry } from "./model";
import { formatSize, joinWords } from "./names";
import { defaultTargets, type Targets } from "./targets";

type DialogState = "closed" | "checking" | "ready" | "importing" | "finished";

const sectionTitles: Record<ImportSection, () => string> = {
  video: () => t("Video"),
  audio: () => t("Audio"),
  images: () => t("Images"),
  scripts: () => t("Scripts"),
  projects: () => t("Projects"),
};

const pickerTitles: Record<ImportSection, () => string> = {
  video: () => t("Add video to"),
  audio: () => t("Add audio to"),
  images: () => t("Add images to"),
  scripts: () => t("Add scripts to"),
  projects: () => t("Add projects to"),
};

const sideWords: Record<string, () => string> = {
  ".transcript.json": () => t("transcript"),
  ".captions.vtt": () => t("captions"),
  ".caption-check.json": () => t("caption check"),
  ".skipped.json": () => t("parts of the script left out"),
  ".caption-tracks.json": () => t("captions in each language"),
  ".chapters.json": () => t("chapters"),
};

const kindIcons: Record<string, string> = {
  video: "camera-video",
  audio: "music-note-beamed",
  image: "image",
  script: "file-text",
  document: "file-earmark-text",
  project: "collection-play",
  take: "pip",
};

/** An absolute path on this computer (or a drive path). */
export function isAbsolutePath(path: string): boolean {
  return path.startsWith("/") || /^[A-Za-z]:[/\\]/.test(path);
}

function hasFiles(event: DragEvent): boolean {
  return [...(event.dataTransfer?.types ?? [])].includes("Files");
}

@customElement("velmora-add-to-library-dialog")
export class AddToLibraryDialog extends LitElement {
  static override styles = css`
    .overlay {
      position: fixed;
      inset: 0;
      z-index: 10000;
      display: flex;
      flex-direction: column;
      align-items: center;
      justify-content: center;
      gap: 1rem;
      background: color-mix(in srgb, var(--sl-color-primary-50) 88%, transparent);
      border: 3px dashed var(--sl-color-primary-500);
      font-size: var(--sl-font-size-x-large);
      color: var(--sl-color-primary-800);
      pointer-events: none;
    }
    .overlay .icons {
      display: flex;
      gap: 1.2rem;
      font-size: 2.6rem;
    }
    sl-dialog::part(panel) {
      width: min(44rem, 92vw);
    }
    .intro {
      margin: 0 0 0.5rem;
    }
    .note {
      margin: 0 0 1rem;
      color: var(--sl-color-neutral-600);
      font-size: var(--sl-font-size-small);
    }
    .group {
      margin-bottom: 1rem;
    }
    .group-head {
      display: flex;
      align-items: center;
      gap: 0.6rem;
      font-weight: var(--sl-font-weight-semibold);
      margin-bottom: 0.3rem;
    }
    .group-head .target {
      color: var(--sl-color-neutral-600);
      font-weight: normal;
      font-size: var(--sl-font-size-small);
    }
    .group-head sl-button {
      margin-left: auto;
    }
    .row {
      display: flex;
      align-items: center;
      gap: 0.6rem;
      padding: 0.3rem 0;
      border-top: 1px solid var(--sl-color-neutral-100);
    }
    .row .what {
      flex: 1;
      min-width: 0;
    }
    .row .name {
      overflow-wrap: anywhere;
    }
    .row .detail {
      color: var(--sl-color-neutral-600);
      font-size: var(--sl-font-size-small);
    }
    .row .failed {
      color: var(--sl-color-danger-700);
    }
    .row .outcome {
      font-size: var(--sl-font-size-small);
      white-space: nowrap;
    }
    .warning {
      color: var(--sl-color-warning-700);
      margin: 0.5rem 0;
    }
    .progress {
      margin: 0.5rem 0;
    }
    .empty {
      color: var(--sl-color-neutral-600);
    }
  `;

  @state() private dialogState: DialogState = "closed";
  @state() private items: ImportItem[] = [];
  @state() private statuses = new Map<number, ItemStatus>();
  @state() private targets: Targets = defaultTargets(null, null);
  @state() private free: number | undefined;
  @state() private dragging = false;
  @state() private copied = 0;
  @state() private summary = "";

  #entries: SourceEntry[] = [];
  #nextId = 1;
  #queue: Promise<unknown> = Promise.resolve();
  #stop: AbortController | undefined;
  #ownDrag = false;
  #dragDepth = 0;
  #unlisten: UnlistenFn | undefined;
  #disposed = false;

  get #busy(): boolean {
    return recordingActivity.active || this.dialogState === "importing";
  }

  get #addable(): ImportItem[] {
    return this.items.filter((item) => item.section);
  }

  override connectedCallback(): void {
    super.connectedCallback();
    this.#disposed = false;
    document.addEventListener("dragstart", this.#onOwnDragStart, true);
    document.addEventListener("dragend", this.#onOwnDragEnd, true);
    window.addEventListener("dragenter", this.#onDragEnter);
    window.addEventListener("dragover", this.#onDragOver);
    window.addEventListener("dragleave", this.#onDragLeave);
    window.addEventListener("drop", this.#onDrop);
    // Captured at the window, before the screen that hosts the library sees it.
    window.addEventListener("library-add", this.#onLibraryAdd, true);
    if (isDesktopApp()) {
      void this.#pickUp();
      void listen("opened-files", () => void this.#pickUp()).then((stop) => {
        if (this.#disposed) stop();
        else this.#unlisten = stop;
      });
    }
  }

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    this.#disposed = true;
    document.removeEventListener("dragstart", this.#onOwnDragStart, true);
    document.removeEventListener("dragend", this.#onOwnDragEnd, true);
    window.removeEventListener("dragenter", this.#onDragEnter);
    window.removeEventListener("dragover", this.#onDragOver);
    window.removeEventListener("dragleave", this.#onDragLeave);
    window.removeEventListener("drop", this.#onDrop);
    window.removeEventListener("library-add", this.#onLibraryAdd, true);
    this.#unlisten?.();
  }

  // ---- Sources ----

  /** Takes the opened-files queue, unless busy: then the paths wait for the next event. */
  async #pickUp(): Promise<void> {
    if (this.#busy) return;
    let answer: unknown = [];
    try {
      answer = await invoke<unknown>("opened_files_take");
    } catch {
      answer = [];
    }
    const paths = Array.isArray(answer) ? answer.filter((p): p is string => typeof p === "string" && isAbsolutePath(p)) : [];
    if (paths.length === 0 || this.#busy) return;
    this.addPaths(paths);
  }

  /** Adds files on disk (absolute paths) as a batch. */
  addPaths(paths: readonly string[], targetFor?: { section: ImportSection; folder: string }): Promise<void> {
    return this.#batch(() => gatherPaths(paths), targetFor);
  }

  readonly #onOwnDragStart = () => (this.#ownDrag = true);
  readonly #onOwnDragEnd = () => (this.#ownDrag = false);

  #counts(event: DragEvent): boolean {
    return !this.#ownDrag && hasFiles(event);
  }

  readonly #onDragEnter = (event: DragEvent) => {
    if (!this.#counts(event)) return;
    this.#dragDepth++;
    if (!this.#busy) this.dragging = true;
  };

  readonly #onDragOver = (event: DragEvent) => {
    if (!this.#counts(event) || event.defaultPrevented) return;
    event.preventDefault();
    if (event.dataTransfer) event.dataTransfer.dropEffect = this.#busy ? "none" : "copy";
    if (!this.#busy) this.dragging = true;
  };

  readonly #onDragLeave = (event: DragEvent) => {
    if (!this.#counts(event)) return;
    this.#dragDepth = Math.max(0, this.#dragDepth - 1);
    if (this.#dragDepth === 0) this.dragging = false;
  };

  readonly #onDrop = (event: DragEvent) => {
    this.#dragDepth = 0;
    this.dragging = false;
    if (!this.#counts(event) || event.defaultPrevented) return;
    event.preventDefault();
    if (this.#busy || !event.dataTransfer) return;
    const gathered = gatherDropped(event.dataTransfer);
    void this.#batch(() => gathered);
  };

  readonly #onLibraryAdd = (event: Event) => {
    const detail = (event as CustomEvent<{ how?: string; section?: string; folder?: string }>).detail;
    if (detail?.how !== "upload" || !isDesktopApp()) return;
    // In the desktop program "Add a copy of a file" is this chooser's; elsewhere the page's own.
    event.stopPropagation();
    if (this.#busy) return;
    const section = detail.section;
    const target = section && (importSections as readonly string[]).includes(section) ? { section: section as ImportSection, folder: detail.folder ?? "" } : undefined;
    void (async () => {
      const chosen = await invoke<string | string[] | null>("plugin:dialog|open", { options: { title: t("Add to library"), multiple: true, directory: false } }).catch(() => null);
      const paths = chosen === null ? [] : Array.isArray(chosen) ? chosen : [chosen];
      if (paths.length > 0) await this.addPaths(paths, target);
    })();
  };

  // ---- Batches ----

  /** One batch after another: gathered, merged with what is listed (duplicates dropped), sorted again. */
  #batch(gather: () => Promise<SourceEntry[]>, targetFor?: { section: ImportSection; folder: string }): Promise<void> {
    const run = async () => {
      if (this.#busy) return;
      if (this.dialogState === "closed" || this.dialogState === "finished") this.#reset();
      const before = this.dialogState;
      this.dialogState = "checking";
      try {
        const found = await gather();
        this.#entries = withNewEntries(this.#entries, found);
        this.items = await classifyEntries(this.#entries, this.#nextId);
        this.#nextId += this.items.length;
        if (targetFor && targetFor.folder) this.targets = { ...this.targets, [targetFor.section]: targetFor.folder };
        this.free = await libraryStore.freeSpace();
      } finally {
        this.dialogState = this.#entries.length === 0 && before === "closed" ? "closed" : "ready";
      }
    };
    const next = this.#queue.then(run, run);
    this.#queue = next.catch(() => undefined);
    return next;
  }

  #reset(): void {
    this.#entries = [];
    this.items = [];
    this.statuses = new Map();
    this.copied = 0;
    this.summary = "";
    this.targets = defaultTargets(screens.picked, importHelpers()?.openProjectPath() ?? null);
  }

  #close(): void {
    if (this.dialogState === "importing") return;
    this.dialogState = "closed";
    this.#reset();
  }

  #remove(item: ImportItem): void {
    this.#entries = this.#entries.filter((entry) => !item.sources.includes(entry));
    this.items = this.items.filter((other) => other !== item);
  }

  async #changeTarget(section: ImportSection): Promise<void> {
    const root = (section === "scripts" ? libraryTree.scripts : section === "projects" ? libraryTree.projects : libraryTree.section(section)) as unknown as FolderLike;
    const chosen = await pickFolder({ title: pickerTitles[section](), root, current: this.targets[section], action: t("Choose") });
    if (chosen !== null) this.targets = { ...this.targets, [section]: chosen };
  }

  // ---- Import ----

  #add(): Promise<void> {
    const run = async () => {
      const addable = this.#addable;
      if (addable.length === 0) return;
      this.dialogState = "importing";
      this.#stop = new AbortController();
      this.copied = 0;
      const statuses = new Map<number, ItemStatus>();
      this.statuses = statuses;
      const result = await importItems(this.items, this.targets, {
        signal: this.#stop.signal,
        onfile: (id, status) => {
          statuses.set(id, status);
          this.statuses = new Map(statuses);
        },
        onbytes: (count) => (this.copied += count),
      });
      this.#stop = undefined;
      const done = result.added.length;
      this.summary = t("Added {doneCount} of {addable.length}.", [done, addable.length]) + (result.failed > 0 ? " " + t("Files that weren't added say why.") : "");
      const helpers = importHelpers();
      for (const { item, path } of result.added) if (item.kind === "video") void helpers?.adoptEmbeddedCaptions(path).catch(() => undefined);
      void libraryTree.refresh();
      // The hand-off copies of shared files are no longer needed once in the library.
      for (const { item } of result.added) for (const source of item.sources) if (source.file.path?.includes("/shared/")) void this.#removeHandoff(source.file.path);
      const allAdded = result.failed === 0 && done === addable.length && this.items.length === addable.length;
      if (allAdded) {
        this.dialogState = "closed";
        const first = result.added[0];
        this.#reset();
        if (first) await this.#openAdded(first.item, first.path);
      } else {
        this.dialogState = "finished";
      }
    };
    const next = this.#queue.then(run, run);
    this.#queue = next.catch(() => undefined);
    return next;
  }

  async #removeHandoff(path: string): Promise<void> {
    try {
      const cache = await invoke<string>("plugin:path|resolve_directory", { directory: "AppCache", path: "shared" });
      if (path.startsWith(cache.replace(/\/+$/, "") + "/")) await invoke("plugin:fs|remove", { path });
    } catch {
      // Left for the start-up sweep.
    }
  }

  async #openAdded(item: ImportItem, path: string): Promise<void> {
    if (recordingActivity.active || screens.leaveGuard) return;
    if (item.kind === "project") {
      const helpers = importHelpers();
      if (!helpers) return;
      await helpers.openProject(path).catch(() => undefined);
      screens.showProject();
      return;
    }
    screens.picked = { kind: item.section === "scripts" ? "script" : "media", path };
    screens.mainView = "record";
  }

  #done(): void {
    const first = [...this.items].map((item) => ({ item, status: this.statuses.get(item.id) })).find(({ status }) => typeof status === "object" && "added" in status);
    this.dialogState = "closed";
    this.#reset();
    if (first && typeof first.status === "object" && "added" in first.status) void this.#openAdded(first.item, first.status.path);
  }

  // ---- View ----

  #detail(item: ImportItem): string {
    const status = this.statuses.get(item.id);
    if (typeof status === "object" && "failed" in status) return status.error;
    if (item.reason) return item.reason;
    const parts: string[] = [];
    if (item.kind === "take") parts.push(t("A take of {p.parts.length} files", [item.parts.length]));
    else parts.push(item.bytes === 0 ? t("Empty") : formatSize(item.bytes));
    if (item.kind === "document") parts.push(t("A script from {p.file.name}", [item.file.name]));
    else if (item.kind !== "take" && item.name !== item.file.name) parts.push(t("From {p.file.name}", [item.file.name]));
    if (item.sidecars.length > 0) {
      const words = item.sidecars.map((side) => sideWords[side.suffix.toLowerCase()]?.() ?? side.suffix);
      parts.push(t("with its {extras}", [joinWords(words)]));
    }
    return parts.join(" · ");
  }

  #row(item: ImportItem) {
    const status = this.statuses.get(item.id);
    const shown = [item.folder.split("/").filter(Boolean).join(" › "), item.name].filter(Boolean).join(" › ");
    const failed = typeof status === "object" && "failed" in status;
    const outcome =
      this.dialogState === "ready"
        ? html`<sl-button size="small" variant="text" @click=${() => this.#remove(item)}>${t("Remove")}<span class="visually-hidden" style="position:absolute;width:1px;height:1px;overflow:hidden;clip:rect(0 0 0 0)"> ${item.name}</span></sl-button>`
        : status === "adding"
          ? html`<span class="outcome">${t("Adding")}</span>`
          : typeof status === "object"
            ? html`<span class="outcome">${"added" in status ? t("Added") : t("Not added")}</span>`
            : this.dialogState === "finished" && item.section
              ? html`<span class="outcome">${t("Not added")}</span>`
              : nothing;
    return html`<div class="row" data-id=${item.id}>
      <sl-icon name=${kindIcons[item.kind ?? ""] ?? "file-earmark-x"}></sl-icon>
      <div class="what">
        <div class="name">${shown}</div>
        <div class="detail ${failed || item.reason ? "failed" : ""}">${this.#detail(item)}</div>
      </div>
      ${outcome}
    </div>`;
  }

  #group(section: ImportSection | undefined) {
    const rows = this.items.filter((item) => item.section === section);
    if (rows.length === 0) return nothing;
    return html`<section class="group" data-section=${section ?? "refused"}>
      <div class="group-head">
        <span>${section ? sectionTitles[section]() : t("Can't be added")}</span>
        <span class="count">${rows.length}</span>
        ${section ? html`<span class="target">${this.targets[section]}</span>` : nothing}
        ${section && this.dialogState === "ready" ? html`<sl-button size="small" @click=${() => void this.#changeTarget(section)}>${t("Change where they go")}</sl-button>` : nothing}
      </div>
      ${rows.map((item) => this.#row(item))}
    </section>`;
  }

  #overlay() {
    if (!this.dragging) return nothing;
    const open = this.dialogState !== "closed";
    return html`<div class="overlay" role="status">
      <div class="icons"><sl-icon name="camera-video"></sl-icon><sl-icon name="music-note-beamed"></sl-icon><sl-icon name="image"></sl-icon></div>
      <div>${open ? t("Drop to add these too") : t("Drop to add to the library")}</div>
    </div>`;
  }

  override render() {
    const open = this.dialogState !== "closed";
    const addable = this.#addable;
    const total = addable.reduce((sum, item) => sum + item.bytes, 0);
    const importing = this.dialogState === "importing";
    const done = [...this.statuses.values()].filter((s) => typeof s === "object" && "added" in s).length;
    const failed = [...this.statuses.values()].filter((s) => typeof s === "object" && "failed" in s).length;
    return html`${this.#overlay()}
      <sl-dialog
        label=${t("Add to library")}
        ?open=${open}
        @sl-request-close=${(e: Event) => {
          if (e.target !== e.currentTarget) return;
          if (importing) e.preventDefault();
          else this.#close();
        }}
      >
        ${this.dialogState === "checking" && this.items.length === 0
          ? html`<p>${t("Checking the dropped files…")}</p>`
          : html`
              <p class="intro">${t("Files are sorted by where they'll go. Remove any you don't want, then add the rest.")}</p>
              <p class="note">${t("Velmora adds copies. Editing them in Velmora doesn't change your originals, and later changes to the originals don't show up in Velmora.")}</p>
              ${this.dialogState === "checking" ? html`<p>${t("Checking the dropped files…")}</p>` : nothing}
              ${this.items.length === 0 ? html`<p class="empty">${t("Nothing left to add. Drop more files here, or close this window.")}</p>` : nothing}
              ${[...importSections, undefined].map((section) => this.#group(section))}
              ${this.free !== undefined && this.free < total && this.dialogState === "ready"
                ? html`<p class="warning">${t("These files need {size(totalBytes)}, but only {size(free)} is free.", [formatSize(total), formatSize(this.free)])}</p>`
                : nothing}
              ${importing
                ? html`<div class="progress">
                    <div>${t("Adding")} · ${t("Adding {Math.min(doneCount + failedCount + 1, addable.length)} of {addable.length}…", [Math.min(done + failed + 1, addable.length), addable.length])}</div>
                    <sl-progress-bar value=${total > 0 ? Math.min(100, (100 * this.copied) / total) : 0}></sl-progress-bar>
                  </div>`
                : nothing}
              ${this.dialogState === "finished" ? html`<p class="summary">${this.summary}</p>` : nothing}
            `}
        ${importing
          ? html`<sl-button slot="footer" variant="danger" @click=${() => this.#stop?.abort()}>${t("Stop")}</sl-button>`
          : this.dialogState === "finished"
            ? html`<sl-button slot="footer" variant="primary" @click=${() => this.#done()}>${t("Done")}</sl-button>`
            : html`<sl-button slot="footer" @click=${() => this.#close()}>${t("Cancel")}</sl-button>
                <sl-button slot="footer" variant="primary" ?disabled=${this.dialogState !== "ready" || addable.length === 0} @click=${() => void this.#add()}
                  >${t("Add {addable.length || \"\"}", [addable.length || ""])}</sl-button
                >`}
      </sl-dialog>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-add-to-library-dialog": AddToLibraryDialog;
  }
}

