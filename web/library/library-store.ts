// The page's one library store: every change to the library made by the pages
// goes through it, and every change is announced three ways: `version` rises
// (views watch it), listeners in this page hear what moved, and the other
// windows get "library-changed" and read their listing again.
import { bridgeEmit, bridgeListen } from "../base/bridge";
import { reactive } from "../base/reactive";
import { appLanguage, t } from "../i18n/index";
import { SLICE_BYTES, sliceBytes, type LibraryBackend, type LibraryEntry, type LibraryWriter, type SliceSource } from "./backend";
import { finalizingNames } from "./finalize";
import { library, uniquePath } from "./library";
import { nameProblem } from "./names";
import { baseName, extensionOf, isWithin, joinPath, parentPath, standardFolders, stemOf, TRASH } from "./paths";
import { recoverPendingRecordings, revealTakes } from "./recovery";
import { moveSideFiles, renameWithSideFiles } from "./side-moves";
import {
  deleteExpiredItems,
  deleteTrashItem,
  emptyTrash,
  listTrash,
  restoreItem,
  trashItem,
  type TrashedItem,
} from "./trash";

export type LibraryEvent =
  | { kind: "moved"; from: string; to: string }
  | { kind: "trashed"; path: string; item: TrashedItem }
  | { kind: "restored"; item: TrashedItem; path: string }
  | { kind: "purged"; id?: string };

interface StoreState {
  version: number;
  writing: ReadonlySet<string>;
  cwd: string;
  entries: LibraryEntry[];
  loading: boolean;
  error: string | undefined;
}

const messageOf = (error: unknown): string =>
  error instanceof Error ? error.message : typeof error === "string" ? error : JSON.stringify(error) ?? String(error);

const fail = (message: string) => new Error(message);

function checkName(name: string): string {
  const problem = nameProblem(name);
  if (problem) throw fail(problem);
  return name.trim();
}

class LibraryStore {
  readonly #state = reactive<StoreState>({ version: 0, writing: new Set(), cwd: "", entries: [], loading: false, error: undefined });
  readonly #listeners = new Set<(event: LibraryEvent) => void>();
  #ready: Promise<void> | undefined;
  #listing = 0;

  constructor() {
    bridgeListen("library-changed", () => {
      this.#state.version++;
      void this.refresh();
    });
  }

  get #lib(): LibraryBackend {
    return library();
  }

  get version(): number {
    return this.#state.version;
  }
  get writing(): ReadonlySet<string> {
    return this.#state.writing;
  }
  get cwd(): string {
    return this.#state.cwd;
  }
  get entries(): readonly LibraryEntry[] {
    return this.#state.entries;
  }
  get loading(): boolean {
    return this.#state.loading;
  }
  get error(): string | undefined {
    return this.#state.error;
  }
  get dirs(): LibraryEntry[] {
    return this.#state.entries.filter((entry) => entry.kind === "dir");
  }
  get files(): LibraryEntry[] {
    return this.#state.entries.filter((entry) => entry.kind === "file");
  }
  get breadcrumbs(): { name: string; path: string }[] {
    const parts = this.#state.cwd.split("/").filter(Boolean);
    return parts.map((name, i) => ({ name, path: parts.slice(0, i + 1).join("/") }));
  }

  #emit(event: LibraryEvent): void {
    for (const listener of [...this.#listeners]) listener(event);
  }

  /** The end of every change: a new version, word to the other windows, and a fresh listing. */
  async #notice(): Promise<void> {
    this.#state.version++;
    void bridgeEmit("library-changed");
    await this.refresh();
  }

  #setWriting(path: string, on: boolean): void {
    const next = new Set(this.#state.writing);
    if (on) next.add(path);
    else next.delete(path);
    this.#state.writing = next;
  }

  /** Makes the standard folders and reads the first listing, once per page (again after a failure). */
  ready(): Promise<void> {
    this.#ready ??= (async () => {
      try {
        for (const folder of standardFolders) await this.#lib.mkdir(folder);
      } catch (error) {
        this.#state.error = messageOf(error);
        this.#ready = undefined;
        return;
      }
      await this.refresh();
    })();
    return this.#ready;
  }

  /** Reads the listing of `cwd` again: folders first, then by name as the reader's language sorts it. Never fails. */
  async refresh(): Promise<void> {
    const listing = ++this.#listing;
    const cwd = this.#state.cwd;
    this.#state.loading = true;
    try {
      const entries = await this.#lib.list(cwd);
      const collator = new Intl.Collator(appLanguage, { numeric: true });
      entries.sort((a, b) => (a.kind === b.kind ? collator.compare(a.name, b.name) : a.kind === "dir" ? -1 : 1));
      // A later listing, perhaps of another folder, has the last word.
      if (listing !== this.#listing) return;
      this.#state.entries = entries;
      this.#state.error = undefined;
    } catch (error) {
      if (listing === this.#listing) this.#state.error = messageOf(error);
    } finally {
      if (listing === this.#listing) this.#state.loading = false;
    }
  }

  navigateTo(path: string): void {
    this.#state.cwd = joinPath(path);
    void this.refresh();
  }

  back(): void {
    this.navigateTo(parentPath(this.#state.cwd));
  }

  listen(listener: (event: LibraryEvent) => void): () => void {
    this.#listeners.add(listener);
    return () => void this.#listeners.delete(listener);
  }

  async mkdir(name: string): Promise<void> {
    const path = joinPath(this.#state.cwd, checkName(name));
    if (path === TRASH) throw fail(t("That name is reserved."));
    await this.#lib.mkdir(path);
    await this.#notice();
  }

  async createFolder(parent: string, name: string): Promise<string> {
    const trimmed = checkName(name);
    const path = joinPath(parent, trimmed);
    if (path === TRASH) throw fail(t("That name is reserved."));
    if (await this.#lib.exists(path)) throw fail(t('"{name.trim()}" already exists here.', [trimmed]));
    await this.#lib.mkdir(path);
    await this.#notice();
    return path;
  }

  async move(path: string, folder: string): Promise<string> {
    const from = joinPath(path);
    const target = joinPath(folder);
    if (target === parentPath(from)) return from;
    if (isWithin(target, from)) throw fail(t("A folder can't go inside itself."));
    const to = await uniquePath(joinPath(target, baseName(from)), { lib: this.#lib });
    await this.#lib.mkdir(target);
    await renameWithSideFiles(this.#lib, from, to);
    this.#emit({ kind: "moved", from, to });
    await this.#notice();
    return to;
  }

  /** Tells this page's listeners, and every window, of a move made without the store. */
  async movedElsewhere(from: string, to: string): Promise<void> {
    this.#emit({ kind: "moved", from: joinPath(from), to: joinPath(to) });
    await this.#notice();
  }

  /** Gives the item the new name as typed; pass it through `keepExtension` first to keep the extension. */
  async rename(path: string, newName: string): Promise<string> {
    const trimmed = checkName(newName);
    const from = joinPath(path);
    const to = joinPath(parentPath(from), trimmed);
    if (to === from) return from;
    if (to === TRASH) throw fail(t("That name is reserved."));
    if (await this.#lib.exists(to)) throw fail(t('"{newName.trim()}" already exists here.', [trimmed]));
    await renameWithSideFiles(this.#lib, from, to);
    this.#emit({ kind: "moved", from, to });
    await this.#notice();
    return to;
  }

  async trash(path: string): Promise<TrashedItem> {
    const item = await trashItem(this.#lib, path, Date.now());
    this.#emit({ kind: "trashed", path: item.path, item });
    await this.#notice();
    return item;
  }

  listTrash(): Promise<TrashedItem[]> {
    return listTrash(this.#lib);
  }

  async restore(id: string): Promise<string> {
    const listed = (await listTrash(this.#lib)).find((item) => item.id === id);
    const path = await restoreItem(this.#lib, id);
    if (listed) {
      this.#emit({ kind: "restored", item: listed, path });
      await this.#notice();
    }
    return path;
  }

  async deleteForGood(id: string): Promise<void> {
    await deleteTrashItem(this.#lib, id);
    this.#emit({ kind: "purged", id });
    await this.#notice();
  }

  async emptyTrash(): Promise<void> {
    await emptyTrash(this.#lib);
    this.#emit({ kind: "purged" });
    await this.#notice();
  }

  /** Removes what has been in the trash `days` days or longer; answers how many entries went. */
  async deleteExpired(days: number, now = Date.now()): Promise<number> {
    const removed = await deleteExpiredItems(this.#lib, days, now);
    if (removed > 0) await this.#notice();
    return removed;
  }

  async saveBlob(folder: string, name: string, blob: Blob): Promise<string> {
    const path = await uniquePath(joinPath(folder, name), { lib: this.#lib });
    await this.#lib.writeBlob(path, blob);
    await this.#notice();
    return path;
  }

  /**
   * Saves a blob, or streams any other file-like source in slices of 4 MiB.
   * On the disk the slices go to a hidden ".part" sibling that takes the
   * file's name only when complete; a failed or stopped save leaves nothing
   * behind. A source with a disk path the files plugin may read is copied by
   * the native side, slice by slice, without passing through the page.
   */
  async saveFile(folder: string, name: string, file: Blob | SliceSource, options: SaveFileOptions = {}): Promise<string> {
    if (file instanceof Blob && !options.signal && !options.onbytes) return this.saveBlob(folder, name, file);
    const lib = this.#lib;
    const path = await uniquePath(joinPath(folder, name), { lib });
    const part = lib.kind === "disk" ? joinPath(parentPath(path), `.${baseName(path)}.part`) : path;
    const fromDisk = options.diskPath !== undefined && lib.copyRange ? options.diskPath : undefined;
    this.#setWriting(path, true);
    let writer: LibraryWriter | undefined;
    try {
      if (fromDisk === undefined) writer = await lib.openWriter(part);
      else await lib.writeBlob(part, new Blob([]));
      // Native copies start at one slice and grow while a slice takes little time: each call
      // costs a round trip, and Stop and the progress still come several times a second.
      let slice = SLICE_BYTES;
      for (let at = 0; at < file.size; ) {
        options.signal?.throwIfAborted();
        const end = Math.min(file.size, at + slice);
        if (fromDisk !== undefined) {
          const started = performance.now();
          const copied = await lib.copyRange!(fromDisk, part, at, end);
          if (copied !== end - at) throw new Error(t("{name} changed while it was being copied.", [name]));
          if (performance.now() - started < 60 && slice < NATIVE_SLICE_MAX) slice *= 2;
        } else {
          await writer!.write(new Blob([(await sliceBytes(file, at, end)) as BlobPart]));
        }
        options.onbytes?.(end - at);
        at = end;
      }
      options.signal?.throwIfAborted();
      const open = writer;
      writer = undefined;
      await open?.close();
      if (part !== path) await lib.rename(part, path);
    } catch (error) {
      await writer?.close().catch(() => undefined);
      await lib.remove(part).catch(() => undefined);
      this.#setWriting(path, false);
      await this.#notice();
      throw error;
    }
    this.#setWriting(path, false);
    await this.#notice();
    return path;
  }

  /** A writer on a new file under a free name, for work that grows the file as it goes (recordings). */
  async openWriter(folder: string, name: string): Promise<{ path: string; writer: LibraryWriter }> {
    const path = await uniquePath(joinPath(folder, name), { lib: this.#lib });
    const inner = await this.#lib.openWriter(path);
    this.#setWriting(path, true);
    await this.#notice();
    const writer: LibraryWriter = {
      write: (blob) => inner.write(blob),
      close: async () => {
        try {
          await inner.close();
        } finally {
          this.#setWriting(path, false);
        }
        await this.#notice();
      },
    };
    return { path, writer };
  }

  /**
   * Puts a finished file (usually a hidden ".finalizing." copy) in the old
   * one's place and answers where it now lies. With the same extension the old
   * file is moved aside as a backup until the new one holds its name; with
   * another, the new file takes the old stem and the old file's side files.
   */
  async swapIn(oldPath: string, newPath: string): Promise<string> {
    const lib = this.#lib;
    const from = joinPath(oldPath);
    const next = joinPath(newPath);
    const ext = extensionOf(next);
    let target = joinPath(parentPath(from), ext ? `${stemOf(from)}.${ext}` : stemOf(from));
    if (!(await lib.exists(from))) {
      target = await uniquePath(target, { lib });
      await lib.rename(next, target);
    } else if (target === from) {
      // The name start-up recovery looks for, so a swap cut short gets its original back.
      const backup = finalizingNames(from).original;
      await lib.rename(from, backup);
      try {
        await lib.rename(next, from);
      } catch (error) {
        await lib.rename(backup, from);
        throw error;
      }
      await lib.remove(backup);
    } else {
      target = await uniquePath(target, { lib });
      await lib.rename(next, target);
      await moveSideFiles(lib, from, target);
      await lib.remove(from);
      this.#emit({ kind: "moved", from, to: target });
    }
    await this.#notice();
    return target;
  }

  /** Repairs what an earlier run left unfinished; answers how many recordings and take files it found. */
  async recoverRecordings(): Promise<number> {
    const recordings = await recoverPendingRecordings();
    const takes = await revealTakes();
    if (recordings > 0 || takes > 0) await this.#notice();
    return recordings + takes;
  }

  freeSpace(): Promise<number | undefined> {
    return this.#lib.freeSpace();
  }

  async createScript(name: string): Promise<string> {
    const trimmed = checkName(name);
    const fileName = /\.(txt|md)$/i.test(trimmed) ? trimmed : `${trimmed}.txt`;
    const path = await uniquePath(joinPath(this.#state.cwd, fileName), { lib: this.#lib });
    await this.#lib.writeText(path, "");
    await this.#notice();
    return path;
  }

  async writeText(path: string, text: string): Promise<void> {
    await this.#lib.writeText(path, text);
    await this.#notice();
  }

  /** The files below `folder` that pass `test`, newest first. */
  async findFiles(test: (entry: LibraryEntry) => boolean, folder = ""): Promise<LibraryEntry[]> {
    const found: LibraryEntry[] = [];
    const walk = async (path: string) => {
      for (const entry of await this.#lib.list(path)) {
        if (entry.kind === "dir") await walk(entry.path);
        else if (test(entry)) found.push(entry);
      }
    };
    await walk(joinPath(folder));
    // Array sort is stable: files of the same time keep the walk's order.
    return found.sort((a, b) => (b.modifiedMs ?? 0) - (a.modifiedMs ?? 0));
  }

  /** Announces a change made outside the store. */
  changed(): Promise<void> {
    return this.#notice();
  }
}

/** The largest slice a native copy grows to. */
const NATIVE_SLICE_MAX = 256 * 1024 * 1024;

export interface SaveFileOptions {
  /** Checked before each slice; a stop removes what was written. */
  signal?: AbortSignal;
  /** Told the size of each slice written. */
  onbytes?: (count: number) => void;
  /** The source's absolute path, when the native side may read it itself. */
  diskPath?: string;
}

export type { LibraryStore };
export const libraryStore = new LibraryStore();
