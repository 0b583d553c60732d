// The library sync: keeps the library's files in step with the user's cloud spaces. Its whole
// state is ".sync.json" in the library root (see sync/state.ts); one pass at a time per page.
import { isPhoneApp, isDesktopApp } from "../base/platform";
import { reactive } from "../base/reactive";
import { appSettings } from "../base/settings";
import { t } from "../i18n/index";
import type { LibraryBackend, LibraryEntry } from "../library/backend";
import { sideSuffixes } from "../library/hidden";
import { library, uniquePath } from "../library/library";
import { libraryStore, type LibraryEvent } from "../library/library-store";
import { baseName, joinPath, parentPath } from "../library/paths";
import { registerLibrarySync } from "../library/sync-view";
import { libraryTree } from "../library/tree/library-tree";
import { accountStore } from "./account-store";
import { defaultDeviceName } from "./device-name";
import { CloudError } from "./errors";
import { cloudEnabled } from "../base/origin";
import { cloudRequest } from "./request";
import { impersonationToken } from "./session-token";
import { libraryView } from "./sync/library-view";
import { LiveSocket } from "./sync/live-socket";
import { syncSpaces } from "./sync/spaces";
import {
  conflictName,
  contentTypeOf,
  isAtOrUnder,
  isMediaType,
  isPlayableType,
  isSideFile,
  isSynced,
  keysUnder,
  mediaPathOf,
  movedKey,
  parseState,
  freshState,
  STATE_FILE,
  SYNCED_ROOTS,
  type ChangeRecord,
  type CloudRecord,
  type FileRecord,
  type SyncOp,
  type SyncState,
} from "./sync/state";
import { downloadTo, hashFile } from "./sync/transfer";
import { uploadParts, type UploadAnswer } from "./upload";

export { syncSpaces } from "./sync/spaces";

/** What the app says when the user's organization turned sharing off. */
export const sharingOffText = "Your organization has turned off sharing from Velmora.";
const agreeText = "Agree to the acceptable use policy to upload new files.";
export const WAITING_TEXT = "Couldn't read the whole library, so sync is waiting until it can.";

export type SyncStatus =
  | { kind: "local" }
  | { kind: "problem"; message: string }
  | { kind: "uploading"; progress: number }
  | { kind: "downloading"; progress: number }
  | { kind: "cloud" }
  | { kind: "synced" }
  | { kind: "waiting" };

export type TroubleCause = "offline" | "storage" | "full" | "signed_out" | "unavailable" | "other";
export interface Trouble {
  cause: TroubleCause;
  detail: string;
}

const AUTO_DOWNLOAD_BYTES = 2 * 1024 * 1024;
const SETTLE_MS = 2000;
const DELETE_BATCH = 500;
const SENT_KEPT = 4;
const COMMIT_TRIES = 3;
const SAFETY_MIN = 5;
const SAVE_EVERY_MS = 1000;
const GROUP_FILES = 64;
const GROUP_BYTES = 64 * 1024 * 1024;
const ADDRESS_BATCH = 500;
const DOWNLOADS_AT_ONCE = 6;

const view = reactive({
  version: 0,
  error: null as string | null,
  trouble: null as Trouble | null,
  running: false,
  unsupported: false,
  progress: {} as Record<string, { dir: "up" | "down"; done: number }>,
  problems: {} as Record<string, string>,
});

const withoutPeriod = (text: string) => text.replace(/\.\s*$/, "");
const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));
const online = () => (typeof navigator === "undefined" ? true : navigator.onLine !== false);

/** The trouble a failure stands for. */
export function classify(error: unknown): Trouble {
  const detail = withoutPeriod(messageOf(error));
  if (error instanceof CloudError) {
    if (error.code === "over_quota") return { cause: "full", detail };
    if (error.status === 401) return { cause: "signed_out", detail };
    if (error.status === 501 || error.code === "no_storage") return { cause: "unavailable", detail };
    if (error.code === "upload_failed") return { cause: online() ? "storage" : "offline", detail };
  }
  if (!online()) return { cause: "offline", detail };
  if (/load failed|failed to fetch|networkerror|network error|storage couldn't be reached|storage answered|storage refused/i.test(detail))
    return { cause: "storage", detail };
  return { cause: "other", detail };
}

interface Stat {
  size: number;
  modifiedMs: number;
}

/** Thrown to end a pass with a sentence of its own. */
class PassStop extends Error {}

class SyncEngine {
  #state: SyncState | null = null;
  #loading: Promise<SyncState> | null = null;
  #started = false;
  #again = false;
  #timer: ReturnType<typeof setTimeout> | undefined;
  #timerAt = 0;
  #ignoring = 0;
  #lastRun = 0;
  #saving: Promise<void> | null = null;
  #savePending = false;
  #saveTimer: ReturnType<typeof setTimeout> | undefined;
  #saveWrites = 0;
  #downloads = new Map<string, { id: string; version: number; done: Promise<void> }>();
  #run: Promise<void> | null = null;
  #intervals: ReturnType<typeof setInterval>[] = [];
  readonly live = new LiveSocket(() => this.soon(500));

  get lib(): LibraryBackend {
    return library();
  }
  get version(): number {
    return view.version;
  }
  get error(): string | null {
    return view.error;
  }
  get trouble(): Trouble | null {
    return view.trouble;
  }
  get running(): boolean {
    return view.running;
  }
  get unsupported(): boolean {
    return view.unsupported;
  }
  get started(): boolean {
    return this.#started;
  }
  /** `.sync.json` writes so far (for measuring). */
  get stateWrites(): number {
    return this.#saveWrites;
  }
  get state(): Readonly<SyncState> | null {
    return this.#state;
  }

  get blocked(): "unavailable" | "signed out" | "unconfirmed" | "no storage" | null {
    if (view.unsupported) return "unavailable";
    if (!cloudEnabled || !accountStore.signedIn || impersonationToken() !== null || accountStore.impersonating) return "signed out";
    if (accountStore.unconfirmed) return "unconfirmed";
    if (syncSpaces.clouds.length === 0) return "no storage";
    return null;
  }
  get on(): boolean {
    return this.blocked === null;
  }
  get uploadsOff(): "sharing off" | "agree" | null {
    if (accountStore.sharingOff) return "sharing off";
    if (accountStore.mustAgree) return "agree";
    return null;
  }

  #bump(): void {
    view.version++;
  }

  // ---- lifecycle ----

  start(): void {
    if (this.#started) return;
    this.#started = true;
    libraryStore.listen((event) => void this.#onLibraryEvent(event));
    registerLibrarySync(libraryView(this));
    libraryTree.cloudOnly = () => this.cloudOnly().map(([path, r]) => [path, { size: r.size, modifiedAt: r.modifiedAt }]);
    libraryTree.downloading = (path) => [...this.#downloads.keys()].some((p) => isAtOrUnder(p, path));
    void libraryStore.ready().then(async () => {
      if (this.on) await this.#loadState().catch(() => undefined);
      this.soon();
    });
    let seen = { version: libraryStore.version, me: accountStore.me, syncNew: appSettings.syncNew };
    // Cheap checks once a second stand in for watching the stores.
    this.#intervals.push(setInterval(() => {
      const now = { version: libraryStore.version, me: accountStore.me, syncNew: appSettings.syncNew };
      if (now.me !== seen.me && this.on) void syncSpaces.load();
      if (now.version !== seen.version || now.me !== seen.me || now.syncNew !== seen.syncNew) this.soon();
      if (this.on) this.live.start();
      else this.live.stop();
      seen = now;
    }, 1000));
    this.#intervals.push(setInterval(() => {
      const visible = typeof document === "undefined" || document.visibilityState !== "hidden";
      if (!visible) return;
      if (this.live.connected && Date.now() - this.#lastRun < 5 * 60_000) return;
      this.soon(0);
    }, 60_000));
    const wake = () => {
      this.live.check();
      this.soon();
    };
    globalThis.addEventListener?.("online", wake);
    globalThis.document?.addEventListener?.("visibilitychange", wake);
  }

  /** Runs after `ms`, replacing a run already scheduled. */
  soon(ms = 1500): void {
    clearTimeout(this.#timer);
    this.#timerAt = Date.now() + ms;
    this.#timer = setTimeout(() => void this.run(), ms);
  }

  async run(): Promise<void> {
    if (this.#run) {
      this.#again = true;
      return this.#run;
    }
    if (!this.on) return;
    this.#run = this.#passes().finally(() => {
      this.#run = null;
    });
    return this.#run;
  }

  /** Ends what the page runs (for a page being dropped). */
  stop(): void {
    clearTimeout(this.#timer);
    if (this.#saveTimer !== undefined) void this.#save();
    for (const id of this.#intervals) clearInterval(id);
    this.#intervals = [];
    this.live.stop();
  }

  // ---- state file ----

  async #loadState(): Promise<SyncState> {
    const user = accountStore.me?.user.userId ?? "";
    if (this.#state && (this.#state.owner === user || this.#state.owner === "")) {
      this.#state.owner = user;
      return this.#state;
    }
    this.#loading ??= (async () => {
      await libraryStore.ready();
      let text: string | null = null;
      if (!this.#state) text = await this.lib.readText(STATE_FILE).catch(() => null);
      let state = parseState(text, user);
      if (text === null || (state.owner !== "" && state.owner !== user)) {
        // A new account never uploads a library that was there before it by itself.
        state = freshState(user);
        for (const entry of await this.#listSynced()) state.local[entry.path] = true;
      }
      state.owner = user;
      this.#state = state;
      await this.#saveNow();
      return state;
    })().finally(() => {
      this.#loading = null;
    });
    return this.#loading;
  }

  /**
   * A write that includes everything changed so far. At most one is in flight; requests made
   * meanwhile share the one write that follows it, so writers waiting together cost one write.
   */
  #save(): Promise<void> {
    clearTimeout(this.#saveTimer);
    this.#saveTimer = undefined;
    this.#savePending = true;
    this.#saving ??= (async () => {
      try {
        while (this.#savePending) {
          this.#savePending = false;
          const state = this.#state;
          if (!state) continue;
          this.#saveWrites++;
          await this.lib.writeText(STATE_FILE, JSON.stringify(state)).catch(() => undefined);
        }
      } finally {
        // Cleared in the same step as the last look at the flag: a request after it starts a
        // write of its own instead of joining one that has already ended.
        this.#saving = null;
      }
    })();
    return this.#saving;
  }

  #saveNow(): Promise<void> {
    return this.#save();
  }

  /**
   * A write within a second, for changes the next pass can rebuild (a download in place, a file
   * found unchanged): rewriting the whole state after each of thousands of small steps would
   * cost more than the steps.
   */
  #saveSoon(): void {
    this.#saveTimer ??= setTimeout(() => void this.#save(), SAVE_EVERY_MS);
  }

  // ---- library access ----

  async #stat(path: string): Promise<Stat | null> {
    if (this.lib.stat) {
      // One call: finding the file in its folder's listing costs a call for every file there.
      const status = await this.lib.stat(path);
      if (!status) return null;
      return { size: status.size, modifiedMs: isSideFile(path) ? 0 : status.modifiedMs };
    }
    if (isSideFile(path)) {
      if (!(await this.lib.exists(path))) return null;
      const reader = await this.lib.openReader(path).catch(() => null);
      if (!reader) return null;
      const size = reader.size;
      await reader.close();
      return { size, modifiedMs: 0 };
    }
    const entry = (await this.lib.list(parentPath(path)).catch(() => [] as LibraryEntry[])).find((e) => e.path === path && e.kind === "file");
    return entry ? { size: entry.sizeBytes ?? 0, modifiedMs: entry.modifiedMs ?? 0 } : null;
  }

  async #listSynced(): Promise<LibraryEntry[]> {
    const out: LibraryEntry[] = [];
    const walk = async (folder: string) => {
      for (const entry of await this.lib.list(folder)) {
        if (entry.kind === "dir") await walk(entry.path);
        else out.push(entry);
      }
    };
    for (const root of SYNCED_ROOTS) if (await this.lib.exists(root)) await walk(root);
    return out;
  }

  /** With `folders`, read from each folder's names, listed once for the pass: a look per suffix and file costs a call each. */
  async #sideFilesOf(path: string, folders?: Map<string, Promise<Set<string>>>): Promise<string[]> {
    const lib = this.lib;
    if (folders && lib.listNames) {
      const folder = parentPath(path);
      let names = folders.get(folder);
      if (!names) {
        names = lib.listNames(folder).then((list) => new Set(list));
        folders.set(folder, names);
      }
      const known = await names;
      const name = baseName(path);
      return sideSuffixes.filter((suffix) => known.has(name + suffix)).map((suffix) => path + suffix);
    }
    const out: string[] = [];
    for (const suffix of sideSuffixes) if (await this.lib.exists(path + suffix)) out.push(path + suffix);
    return out;
  }

  async #renameWithSides(from: string, to: string): Promise<void> {
    this.#listed?.clear();
    const sides = await this.#sideFilesOf(from);
    await this.lib.mkdir(parentPath(to));
    await this.lib.rename(from, to);
    for (const side of sides) await this.lib.rename(side, to + side.slice(from.length));
  }

  /** ".download" files a page that ended mid-download left beside the paths it was fetching. */
  async #removeLeftovers(): Promise<void> {
    const state = this.#state;
    if (!state) return;
    for (const path of new Set([...Object.keys(state.cloud), ...Object.keys(state.files), ...Object.keys(state.retry).map((id) => state.retry[id]!.change.path)])) {
      const temp = joinPath(parentPath(path), `.${baseName(path)}.download`);
      if (await this.lib.exists(temp)) await this.lib.remove(temp).catch(() => undefined);
    }
  }

  // ---- the pass ----

  async #passes(): Promise<void> {
    view.running = true;
    let downloaded = false;
    try {
      do {
        this.#again = false;
        this.#lastRun = Date.now();
        const state = await this.#loadState();
        if (!this.#removedLeftovers) {
          this.#removedLeftovers = true;
          await this.#removeLeftovers();
        }
        await this.#sendOps(state);
        let changed = false;
        for (const space of this.#spaces(state)) changed = (await this.#pull(state, space)) || changed;
        if (changed) await libraryStore.changed();
        downloaded = (await this.#autoDownload(state)) || downloaded;
        if (!this.uploadsOff) await this.#push(state);
        await this.#saveNow();
      } while (this.#again && this.on);
      view.error = null;
      if (Object.keys(view.problems).length === 0) view.trouble = null;
    } catch (error) {
      view.error = withoutPeriod(messageOf(error));
      view.trouble = classify(error);
      await this.#saveNow();
    } finally {
      view.running = false;
      this.#bump();
      if (downloaded) await libraryStore.changed();
    }
  }
  #removedLeftovers = false;

  #spaces(state: SyncState): string[] {
    const spaces = new Set<string>(syncSpaces.destinations.map((d) => d.space));
    for (const r of Object.values(state.files)) spaces.add(r.space);
    for (const r of Object.values(state.cloud)) spaces.add(r.space);
    for (const s of Object.values(state.want)) spaces.add(s);
    for (const s of Object.keys(state.cursors)) spaces.add(s);
    return [...spaces];
  }

  #forgetSpace(state: SyncState, space: string): void {
    for (const [path, r] of Object.entries(state.files))
      if (r.space === space) {
        delete state.files[path];
        if (!isSideFile(path)) state.local[path] = true;
      }
    for (const [path, r] of Object.entries(state.cloud)) if (r.space === space) delete state.cloud[path];
    for (const [path, s] of Object.entries(state.want))
      if (s === space) {
        delete state.want[path];
        state.local[path] = true;
      }
    state.ops = state.ops.filter((op) => op.space !== space);
    delete state.cursors[space];
  }

  // ---- operations ----

  async #sendOps(state: SyncState): Promise<void> {
    while (state.ops.length > 0) {
      const op = state.ops[0]!;
      try {
        await this.#sendOp(state, op);
      } catch (error) {
        if (!(error instanceof CloudError) || error.status < 400 || error.status > 499 || [401, 408, 429].includes(error.status)) throw error;
        this.#compensate(state, op);
      }
      state.ops.shift();
      await this.#save();
    }
  }

  async #sendOp(state: SyncState, op: SyncOp): Promise<void> {
    if (op.kind === "move") await cloudRequest("POST", "/v1/sync/move", { space: op.space, from: op.from, to: op.to });
    else if (op.kind === "delete") await cloudRequest("POST", "/v1/sync/delete", { space: op.space, ids: op.ids, why: op.why });
    else {
      const answer = await cloudRequest<{ file: ChangeRecord }>("POST", "/v1/sync/restore", { space: op.space, id: op.id, path: op.path });
      const record = state.files[op.path];
      if (record && answer?.file && record.id === answer.file.id) record.version = answer.file.version;
    }
  }

  /** A refused move or restore: what sits at the target is uploaded again as new files. */
  #compensate(state: SyncState, op: SyncOp): void {
    if (op.kind === "delete") return;
    const target = op.kind === "move" ? op.to : op.path;
    const removed: string[] = [];
    for (const path of keysUnder(state.files, target)) {
      const record = state.files[path]!;
      if (record.space !== op.space) continue;
      delete state.files[path];
      if (!isSideFile(path)) state.want[path] = op.space;
      removed.push(record.id);
    }
    if (op.kind === "move") this.#queueDelete(state, op.space, removed, "kept local");
  }

  #queueDelete(state: SyncState, space: string, ids: string[], why: "deleted" | "kept local"): void {
    for (let at = 0; at < ids.length; at += DELETE_BATCH) state.ops.push({ kind: "delete", space, ids: ids.slice(at, at + DELETE_BATCH), why });
  }

  // ---- pulling ----

  async #pull(state: SyncState, space: string): Promise<boolean> {
    let changed = false;
    // Built again for each pull: the pass's pushes and commits added ids since the last one.
    this.#ids = null;
    // Changes that failed before go first, unless a newer one replaced them.
    for (const [id, { space: s, change }] of Object.entries(state.retry)) {
      if (s !== space) continue;
      delete state.retry[id];
      changed = (await this.#applySafely(state, space, change)) || changed;
    }
    for (;;) {
      let page: { files: ChangeRecord[]; cursor: string; more: boolean };
      try {
        page = await cloudRequest("GET", `/v1/sync/changes?space=${encodeURIComponent(space)}&after=${encodeURIComponent(state.cursors[space] ?? "0")}`);
      } catch (error) {
        if (error instanceof CloudError && error.status === 404) {
          if (error.code === "no_space") this.#forgetSpace(state, space);
          else view.unsupported = true;
          return changed;
        }
        throw error;
      }
      this.#listed = new Map();
      try {
        for (const change of page.files) {
          delete state.retry[change.id];
          changed = (await this.#applySafely(state, space, change)) || changed;
        }
      } finally {
        this.#listed = null;
      }
      state.cursors[space] = page.cursor;
      await this.#save();
      if (!page.more) return changed;
    }
  }

  async #applySafely(state: SyncState, space: string, change: ChangeRecord): Promise<boolean> {
    try {
      const changed = await this.#apply(state, space, change);
      if (view.problems[change.path]) delete view.problems[change.path];
      this.#noteApplied(state, change);
      return changed;
    } catch (error) {
      this.#ids = null;
      view.problems[change.path] = t("Couldn't download this change: {why}.", [withoutPeriod(messageOf(error))]);
      view.trouble = classify(error);
      state.retry[change.id] = { space, change };
      return false;
    }
  }

  /**
   * Where each file id sits, so a pull of thousands of changes doesn't search every record for
   * each. Every id in the state is in it while it is kept: anything that adds or moves records
   * outside a change being applied drops it.
   */
  #ids: Map<string, { path: string; where: "files" | "cloud" }> | null = null;

  #indexIds(state: SyncState): Map<string, { path: string; where: "files" | "cloud" }> {
    const ids = new Map<string, { path: string; where: "files" | "cloud" }>();
    for (const path in state.cloud) ids.set(state.cloud[path]!.id, { path, where: "cloud" });
    for (const path in state.files) ids.set(state.files[path]!.id, { path, where: "files" });
    return ids;
  }

  #find(state: SyncState, id: string): { path: string; where: "files" | "cloud" } | null {
    this.#ids ??= this.#indexIds(state);
    const hit = this.#ids.get(id);
    if (!hit || (hit.where === "files" ? state.files : state.cloud)[hit.path]?.id === id) return hit ?? null;
    // Moved or replaced since it was noted.
    this.#ids = this.#indexIds(state);
    return this.#ids.get(id) ?? null;
  }

  /** Keeps the id index true after a change was applied, or drops it when the change went elsewhere. */
  #noteApplied(state: SyncState, c: ChangeRecord): void {
    if (!this.#ids) return;
    if (state.files[c.path]?.id === c.id) this.#ids.set(c.id, { path: c.path, where: "files" });
    else if (state.cloud[c.path]?.id === c.id) this.#ids.set(c.id, { path: c.path, where: "cloud" });
    else if (c.deleted === undefined) this.#ids = null;
    else {
      const noted = this.#ids.get(c.id);
      if (!noted || (noted.where === "files" ? state.files : state.cloud)[noted.path]?.id !== c.id) this.#ids.delete(c.id);
    }
  }

  #cloudRecord(space: string, c: ChangeRecord): CloudRecord {
    return { space, id: c.id, version: c.version, hash: c.hash, size: c.size, contentType: c.contentType, modifiedAt: c.modifiedAt, device: c.device };
  }

  #clearPath(state: SyncState, path: string): void {
    delete state.sent[path];
    delete state.want[path];
    delete state.local[path];
    delete state.cloud[path];
  }

  async #changedSince(record: FileRecord, path: string, now: Stat): Promise<boolean> {
    if (now.size === record.size && now.modifiedMs === record.modifiedMs && !isSideFile(path)) return false;
    return (await hashFile(this.lib, path)).hash !== record.hash;
  }

  async #equals(state: SyncState, path: string, c: ChangeRecord, now: Stat): Promise<number | null> {
    const sent = state.sent[path]?.find((s) => s.hash === c.hash);
    if (sent) return sent.modifiedMs;
    if (now.size === c.size && (await hashFile(this.lib, path)).hash === c.hash) return now.modifiedMs;
    return null;
  }

  #adopt(state: SyncState, space: string, path: string, c: ChangeRecord, modifiedMs: number): void {
    state.files[path] = { space, id: c.id, version: c.version, hash: c.hash, size: c.size, modifiedMs };
    this.#clearPath(state, path);
  }

  async #apply(state: SyncState, space: string, c: ChangeRecord): Promise<boolean> {
    const found = this.#find(state, c.id);
    if (c.deleted !== undefined) {
      if (!found) return false;
      if (found.where === "cloud") {
        delete state.cloud[found.path];
        return true;
      }
      const record = state.files[found.path]!;
      if (c.deleted !== "deleted") {
        delete state.files[found.path];
        if (!isSideFile(found.path)) state.local[found.path] = true;
        return false;
      }
      const now = await this.#stat(found.path);
      if (now && (await this.#changedSince(record, found.path, now))) {
        delete state.files[found.path];
        state.want[mediaPathOf(found.path)] = space;
        return false;
      }
      delete state.files[found.path];
      if (now) await this.#ignoringEvents(async () => (isSideFile(found.path) ? this.lib.remove(found.path) : libraryStore.trash(found.path).then(() => undefined)));
      return true;
    }
    let changed = false;
    let path = found?.path;
    if (found && found.path !== c.path) {
      // Moved in the cloud.
      const target = (await this.lib.exists(c.path)) && !state.files[c.path] ? await uniquePath(c.path) : c.path;
      if (await this.lib.exists(found.path)) await this.#ignoringEvents(() => this.#renameWithSides(found.path, target));
      for (const map of [state.files, state.cloud, state.want, state.local, state.sent] as Record<string, unknown>[])
        for (const key of keysUnder(map, found.path)) {
          map[movedKey(key, found.path, target)] = map[key];
          delete map[key];
        }
      if (target !== c.path) state.ops.push({ kind: "move", space, from: c.path, to: target });
      path = target;
      changed = true;
    }
    if (found && path) {
      if (found.where === "cloud") {
        const record = state.cloud[path]!;
        if (c.version > record.version) state.cloud[path] = this.#cloudRecord(space, c);
        return true;
      }
      const record = state.files[path]!;
      if (c.version <= record.version) return changed;
      const now = await this.#stat(path);
      if (!now) {
        state.cloud[path] = this.#cloudRecord(space, c);
        delete state.files[path];
        return true;
      }
      const same = await this.#equals(state, path, c, now);
      if (same !== null) {
        this.#adopt(state, space, path, c, same);
        return changed;
      }
      if (await this.#changedSince(record, path, now)) await this.#resolve(state, space, path, c, now);
      else await this.#download(state, space, path, c, { over: now });
      return true;
    }
    // An id this device hasn't seen.
    const now = (await this.#absent(c.path)) ? null : await this.#stat(c.path);
    if (!now) {
      if (state.cloud[c.path] && state.cloud[c.path]!.id !== c.id) {
        // Someone else's file took the path: keep both as cloud records is impossible; the newer wins the name.
      }
      state.cloud[c.path] = this.#cloudRecord(space, c);
      return true;
    }
    const tracked = state.files[c.path] ?? state.want[c.path];
    const otherSpace = state.files[c.path]?.space ?? state.want[c.path];
    const same = await this.#equals(state, c.path, c, now);
    if (same !== null) {
      this.#adopt(state, space, c.path, c, same);
      return changed;
    }
    if (tracked !== undefined && otherSpace !== space) {
      const target = await uniquePath(c.path);
      await this.#download(state, space, target, c);
      state.ops.push({ kind: "move", space, from: c.path, to: target });
      return true;
    }
    await this.#resolve(state, space, c.path, c, now);
    return true;
  }

  /**
   * The names in each folder while a page of changes is applied, so that the many new files of a
   * pull each cost no look at the disk: one listing a folder instead of a call (or two, for a
   * missing file) a file. Emptied whenever this engine writes in the library meanwhile.
   */
  #listed: Map<string, Promise<Set<string>>> | null = null;

  /** True when `path` is known to hold nothing; false when it may hold a file. */
  async #absent(path: string): Promise<boolean> {
    if (!this.#listed || !this.lib.listNames) return false;
    const folder = parentPath(path);
    let names = this.#listed.get(folder);
    if (!names) {
      names = this.lib.listNames(folder).then((list) => new Set(list));
      this.#listed.set(folder, names);
    }
    try {
      return !(await names).has(baseName(path));
    } catch {
      return false;
    }
  }

  async #ignoringEvents<T>(work: () => Promise<T>): Promise<T> {
    this.#ignoring++;
    try {
      return await work();
    } finally {
      // Events come out synchronously from the store's own calls.
      this.#ignoring--;
    }
  }

  /** Both the local file and the cloud changed: both copies are kept. */
  async #resolve(state: SyncState, space: string, path: string, c: ChangeRecord, now: Stat): Promise<void> {
    const localNewer = now.modifiedMs > c.modifiedAt;
    if (isSideFile(path)) {
      if (localNewer) state.files[path] = { space, id: c.id, version: c.version, hash: "", size: now.size, modifiedMs: now.modifiedMs };
      else await this.#download(state, space, path, c, { over: now });
      return;
    }
    if (localNewer) {
      const copy = await uniquePath(conflictName(path, c.device));
      await this.#download(state, space, copy, c, { asNew: true });
      state.files[path] = { space, id: c.id, version: c.version, hash: "", size: 0, modifiedMs: 0 };
      return;
    }
    const copy = await uniquePath(conflictName(path, this.deviceName()));
    await this.#ignoringEvents(() => this.#renameWithSides(path, copy));
    state.want[copy] = space;
    delete state.files[path];
    // Until the download lands, the original path is the cloud's version, never "missing".
    state.cloud[path] = this.#cloudRecord(space, c);
    await this.#save();
    await this.#download(state, space, path, c);
  }

  /**
   * Downloads a cloud version to `path`, where the engine expects `options.over`: the local file
   * as it was last seen, or, by default, nothing (a cloud-only path, or a fresh name). Whatever
   * else the user put there meanwhile is never replaced. With `asNew` the download is a copy of
   * its own, queued for upload under the name it landed at.
   */
  async #download(
    state: SyncState,
    space: string,
    path: string,
    c: { id: string; version: number; hash: string; size: number; device?: string },
    options: { asNew?: boolean; over?: Stat | null } = {},
  ): Promise<void> {
    this.#listed?.clear();
    const running = this.#downloads.get(path);
    if (running && running.id === c.id && running.version === c.version) return running.done;
    if (running) await running.done.catch(() => undefined);
    const seen = options.over ?? null;
    const done = (async () => {
      view.progress[path] = { dir: "down", done: 0 };
      this.#bump();
      try {
        await downloadTo(
          this.lib,
          path,
          () => this.#addressOf(c),
          c,
          (fraction) => {
            view.progress[path] = { dir: "down", done: fraction };
          },
          // The download took a while: the path is looked at again just before the rename.
          async (temp, modifiedMs) => {
            const now = await this.#stat(path);
            const unexpected = now !== null && (seen === null || now.size !== seen.size || now.modifiedMs !== seen.modifiedMs);
            if (!unexpected) {
              await this.lib.rename(temp, path);
              await this.#landed(state, space, path, c, options.asNew ?? false, modifiedMs);
              return;
            }
            if (options.asNew) {
              // A fresh name for a copy that something took meanwhile: the copy takes another.
              const target = await uniquePath(path);
              await this.lib.rename(temp, target);
              await this.#landed(state, space, target, c, true, modifiedMs);
              return;
            }
            // Written or edited here while the download ran: that file keeps the path and goes up
            // as the version after the one downloaded (a cloud-only path is one no longer).
            delete state.cloud[path];
            delete state.local[path];
            if (isSideFile(path)) {
              // A side file travels with its media under its name alone: the newer local one wins.
              await this.lib.remove(temp);
              state.files[path] = { space, id: c.id, version: c.version, hash: "", size: now.size, modifiedMs: now.modifiedMs };
              return;
            }
            // The download becomes the other device's copy.
            state.files[path] = { space, id: c.id, version: c.version, hash: "", size: 0, modifiedMs: 0 };
            const target = await uniquePath(conflictName(path, c.device ?? ""));
            await this.lib.rename(temp, target);
            await this.#landed(state, space, target, c, true, modifiedMs);
          },
        );
      } finally {
        delete view.progress[path];
        this.#bump();
      }
      this.#saveSoon();
    })();
    this.#downloads.set(path, { id: c.id, version: c.version, done });
    try {
      await done;
    } finally {
      if (this.#downloads.get(path)?.done === done) this.#downloads.delete(path);
    }
  }

  /** A download renamed into `target`: recorded as that version there, or queued as a copy of its own. */
  async #landed(
    state: SyncState,
    space: string,
    target: string,
    c: { id: string; version: number; hash: string; size: number },
    copy: boolean,
    modifiedMs: number | null,
  ): Promise<void> {
    delete view.problems[target];
    if (copy) {
      state.want[target] = space;
      return;
    }
    // Side files are known by their hash alone, as `#stat` gives them.
    const time = isSideFile(target) ? 0 : (modifiedMs ?? (await this.#stat(target))?.modifiedMs ?? 0);
    state.files[target] = { space, id: c.id, version: c.version, hash: c.hash, size: c.size, modifiedMs: time };
    this.#clearPath(state, target);
  }

  /** Download addresses asked for ahead in batches, by id and version; each is used once. */
  #addresses = new Map<string, string>();

  async #addressOf(c: { id: string; version: number }): Promise<string> {
    const key = `${c.id}@${c.version}`;
    const ahead = this.#addresses.get(key);
    if (ahead !== undefined) {
      this.#addresses.delete(key);
      return ahead;
    }
    return (await cloudRequest<{ url: string }>("GET", `/v1/sync/files/${encodeURIComponent(c.id)}/download`)).url;
  }

  /**
   * Asks for the addresses of many downloads of a space in one request each batch. A failure
   * only costs the speed: each download then asks for its own address and says what went wrong.
   */
  async #addressesAhead(space: string, files: { id: string; version: number }[]): Promise<void> {
    for (let at = 0; at < files.length; at += ADDRESS_BATCH) {
      const batch = files.slice(at, at + ADDRESS_BATCH);
      const wanted = new Map(batch.map((f) => [f.id, f.version]));
      try {
        const answer = await cloudRequest<{ files: { id: string; version: number; url: string }[] }>("POST", "/v1/sync/downloads", { space, ids: [...wanted.keys()] });
        for (const f of answer.files) if (wanted.get(f.id) === f.version) this.#addresses.set(`${f.id}@${f.version}`, f.url);
      } catch {
        return;
      }
    }
  }

  async #autoDownload(state: SyncState): Promise<boolean> {
    const due = Object.entries(state.cloud).filter(([, r]) => r.size <= AUTO_DOWNLOAD_BYTES || !isPlayableType(r.contentType));
    due.sort(([, a], [, b]) => Number(isMediaType(a.contentType)) - Number(isMediaType(b.contentType)));
    let any = false;
    let told = 0;
    let next = 0;
    const ahead = new Map<number, Promise<void>>();
    const addressesFor = (index: number) => {
      const batch = Math.floor(index / ADDRESS_BATCH);
      let asked = ahead.get(batch);
      if (!asked) ahead.set(batch, (asked = this.#askAhead(due.slice(batch * ADDRESS_BATCH, (batch + 1) * ADDRESS_BATCH))));
      return asked;
    };
    // Several at a time: each small file costs a round trip or two more than its bytes.
    const worker = async () => {
      while (next < due.length) {
        const index = next++;
        const [path, record] = due[index]!;
        await addressesFor(index);
        try {
          await this.#download(state, record.space, path, record);
          any = true;
          if (Date.now() - told >= 1000) {
            told = Date.now();
            await libraryStore.changed();
          }
        } catch (error) {
          view.problems[path] = t("Couldn't download this file: {why}.", [withoutPeriod(messageOf(error))]);
        }
      }
    };
    try {
      await Promise.all(Array.from({ length: Math.min(DOWNLOADS_AT_ONCE, due.length) }, worker));
    } finally {
      this.#addresses.clear();
    }
    return any;
  }

  /** The addresses of the downloads about to start, a request for each space among them. */
  async #askAhead(coming: [string, CloudRecord][]): Promise<void> {
    const bySpace = new Map<string, { id: string; version: number }[]>();
    for (const [, r] of coming) if (!this.#addresses.has(`${r.id}@${r.version}`)) bySpace.set(r.space, [...(bySpace.get(r.space) ?? []), r]);
    for (const [space, files] of bySpace) if (files.length > 1) await this.#addressesAhead(space, files);
  }

  // ---- pushing ----

  async #push(state: SyncState): Promise<void> {
    const listed = await this.#listSynced();
    const present = new Set(listed.map((e) => e.path));
    const mediaFiles = Object.keys(state.files).filter((p) => !isSideFile(p));
    const gone = mediaFiles.filter((p) => !present.has(p));
    if (gone.length > SAFETY_MIN && gone.length * 2 > mediaFiles.length) throw new PassStop(t(WAITING_TEXT));
    const byTarget = new Map<string, string[]>();
    for (const path of gone) {
      const paths = [path, ...Object.keys(state.files).filter((p) => isSideFile(p) && mediaPathOf(p) === path)];
      for (const p of paths) {
        const record = state.files[p]!;
        delete state.files[p];
        if (isDesktopApp()) byTarget.set(record.space, [...(byTarget.get(record.space) ?? []), record.id]);
        else if (!isSideFile(p))
          state.cloud[p] = { ...record, contentType: contentTypeOf(p), modifiedAt: record.modifiedMs, device: this.deviceName() };
      }
    }
    for (const [space, ids] of byTarget) this.#queueDelete(state, space, ids, "deleted");
    if (byTarget.size > 0) await this.#sendOps(state);
    for (const path of Object.keys(state.want)) if (!present.has(path)) delete state.want[path];

    const writing = libraryStore.writing;
    const folders = new Map<string, Promise<Set<string>>>();
    let later = false;
    const due: { path: string; space: string; seen: Stat }[] = [];
    for (const entry of listed) {
      const path = entry.path;
      if (state.local[path] || writing.has(path) || state.cloud[path]) continue;
      if (!state.files[path] && state.want[path] === undefined) {
        const only = syncSpaces.onlySpace();
        if (!appSettings.syncNew || only === null) continue;
        state.want[path] = only;
      }
      if (Date.now() - (entry.modifiedMs ?? 0) < SETTLE_MS) {
        later = true;
        continue;
      }
      due.push({ path, space: state.want[path] ?? state.files[path]!.space, seen: { size: entry.sizeBytes ?? 0, modifiedMs: entry.modifiedMs ?? 0 } });
    }
    for (let at = 0; at < due.length; ) {
      const group: typeof due = [];
      for (let bytes = 0; at < due.length && group.length < GROUP_FILES && (group.length === 0 || bytes + due[at]!.seen.size <= GROUP_BYTES); at++) {
        bytes += due[at]!.seen.size;
        group.push(due[at]!);
      }
      const hashed = await this.#hashAhead(state, group);
      for (const { path, space, seen } of group) {
        // Kept local or put elsewhere while the pass ran.
        if (state.local[path] || (!state.files[path] && state.want[path] === undefined)) continue;
        await this.#uploadOne(state, path, space, seen, hashed.get(path));
        for (const side of await this.#sideFilesOf(path, folders)) {
          const stat = await this.#stat(side);
          if (stat) await this.#uploadOne(state, side, space, stat);
        }
      }
    }
    if (later) this.soon(SETTLE_MS);
  }

  /**
   * Hashes the changed files of a group and puts their `sent` entries on disk in one write, so
   * the commits that follow needn't each rewrite the whole state first: at thousands of files
   * those rewrites cost more than the uploads.
   */
  async #hashAhead(state: SyncState, group: { path: string; space: string; seen: Stat }[]): Promise<Map<string, { hash: string; size: number }>> {
    const out = new Map<string, { hash: string; size: number }>();
    for (const { path, space, seen } of group) {
      const current = state.files[path]?.space === space ? state.files[path] : undefined;
      if (current && current.size === seen.size && current.modifiedMs === seen.modifiedMs) continue;
      try {
        const hashed = await hashFile(this.lib, path);
        out.set(path, hashed);
        if (current?.hash !== hashed.hash) this.#noteSent(state, path, { hash: hashed.hash, size: hashed.size, modifiedMs: seen.modifiedMs });
      } catch {
        // Its upload hashes it again and tells what went wrong.
      }
    }
    if (out.size > 0) await this.#saveNow();
    return out;
  }

  #noteSent(state: SyncState, path: string, sent: { hash: string; size: number; modifiedMs: number }): void {
    const history = (state.sent[path] ?? []).filter((s) => s.hash !== sent.hash);
    history.push(sent);
    state.sent[path] = history.slice(-SENT_KEPT);
  }

  /** `hashed`: the file's hash taken by `#hashAhead`, its `sent` entry already on disk. */
  async #uploadOne(state: SyncState, path: string, space: string, seen: Stat, hashed?: { hash: string; size: number }): Promise<void> {
    const current = state.files[path]?.space === space ? state.files[path] : undefined;
    if (current && !isSideFile(path) && current.size === seen.size && current.modifiedMs === seen.modifiedMs) return;
    try {
      const { hash, size } = hashed ?? (await hashFile(this.lib, path));
      if (current && current.hash === hash) {
        current.modifiedMs = seen.modifiedMs;
        return;
      }
      view.progress[path] = { dir: "up", done: 0 };
      this.#bump();
      const contentType = contentTypeOf(path);
      const answer = await cloudRequest<{ unchanged?: boolean; file?: { id: string; version: number }; upload: { id: string; url?: string } & Partial<UploadAnswer> }>(
        "POST",
        "/v1/sync/files",
        { space, path, size, hash, contentType },
      );
      if (answer.unchanged && answer.file) {
        state.files[path] = { space, id: answer.file.id, version: answer.file.version, hash, size, modifiedMs: seen.modifiedMs };
        delete state.want[path];
        delete view.problems[path];
        return;
      }
      const objectId = await this.#send(path, answer.upload, contentType);
      await this.#commit(state, path, space, { hash, size, modifiedMs: seen.modifiedMs }, current?.version ?? 0, objectId, hashed !== undefined);
      delete view.problems[path];
    } catch (error) {
      if (!(await this.lib.exists(path))) {
        delete view.problems[path];
        this.#again = true;
      } else {
        view.problems[path] = t("Couldn't sync this file: {why}.", [withoutPeriod(messageOf(error))]);
        view.trouble = classify(error);
      }
    } finally {
      delete view.progress[path];
      this.#bump();
      this.#saveSoon();
    }
  }

  async #send(path: string, upload: { id: string; url?: string } & Partial<UploadAnswer>, contentType: string): Promise<string> {
    const reader = await this.lib.openReader(path);
    try {
      if (upload.url === undefined) {
        const stored = await uploadParts(upload as UploadAnswer, {
          source: reader,
          onProgress: (done, total) => {
            view.progress[path] = { dir: "up", done: total === 0 ? 1 : done / total };
          },
        });
        return stored.id;
      }
      try {
        let status: number;
        if (reader.send) status = (await reader.send(0, reader.size, upload.url, new AbortController().signal)).status;
        else {
          let answer: Response;
          try {
            answer = await fetch(upload.url, { method: "PUT", headers: { "Content-Type": contentType }, body: new Blob([await reader.read(0, reader.size)] as BlobPart[]) });
          } catch {
            throw new Error(t("storage couldn't be reached (offline, or it doesn't take this app's uploads)"));
          }
          status = answer.status;
        }
        if (status < 200 || status > 299) throw new Error(t("storage refused it ({status})", [status]));
        return upload.id;
      } catch (error) {
        await cloudRequest("DELETE", `/v1/uploads/${encodeURIComponent(upload.id)}`).catch(() => undefined);
        throw error;
      }
    } finally {
      await reader.close();
    }
  }

  async #commit(
    state: SyncState,
    path: string,
    space: string,
    sent: { hash: string; size: number; modifiedMs: number },
    base: number,
    objectId: string,
    sentOnDisk = false,
  ): Promise<void> {
    // Changed since it was hashed: the bytes sent aren't the file any more. The next pass sends it again.
    const now = await this.#stat(path);
    if (!now || now.size !== sent.size || (!isSideFile(path) && now.modifiedMs !== sent.modifiedMs)) {
      this.#again = true;
      return;
    }
    // The entry must be on disk before the commit goes out: a commit whose answer is lost is
    // then known as this device's own when it comes back in a pull.
    if (!sentOnDisk || !state.sent[path]?.some((s) => s.hash === sent.hash && s.modifiedMs === sent.modifiedMs)) {
      this.#noteSent(state, path, sent);
      await this.#saveNow();
    }
    for (let tries = 1; ; tries++) {
      try {
        const answer = await cloudRequest<{ file: { id: string; version: number } }>("POST", "/v1/sync/commit", {
          space,
          path,
          base,
          objectId,
          hash: sent.hash,
          modifiedAt: sent.modifiedMs || Date.now(),
          device: this.deviceName(),
        });
        state.files[path] = { space, id: answer.file.id, version: answer.file.version, ...sent };
        delete state.sent[path];
        delete state.want[path];
        delete state.cloud[path];
        return;
      } catch (error) {
        const current = error instanceof CloudError && error.code === "sync_conflict" ? ((error.detail["current"] ?? null) as ChangeRecord | null) : undefined;
        if (current === undefined || tries >= COMMIT_TRIES) throw error;
        if (current === null) {
          base = 0;
          continue;
        }
        if (state.sent[path]?.some((s) => s.hash === current.hash)) {
          if (current.hash === sent.hash) {
            state.files[path] = { space, id: current.id, version: current.version, ...sent };
            delete state.sent[path];
            delete state.want[path];
            return;
          }
          base = current.version;
          continue;
        }
        delete state.sent[path];
        if (sent.modifiedMs > current.modifiedAt) {
          if (!isSideFile(path)) {
            const copy = await uniquePath(conflictName(path, current.device));
            await this.#download(state, space, copy, current, { asNew: true });
          }
          base = current.version;
          continue;
        }
        if (isSideFile(path)) {
          await this.#download(state, space, path, current, { over: await this.#stat(path) });
          return;
        }
        // The cloud is newer: this content goes in as a new file under this device's name.
        const copy = await uniquePath(conflictName(path, this.deviceName()));
        await this.#ignoringEvents(() => this.#renameWithSides(path, copy));
        state.cloud[path] = this.#cloudRecord(space, current);
        delete state.files[path];
        state.sent[copy] = [sent];
        path = copy;
        base = 0;
        await this.#saveNow();
        void this.#download(state, space, current.path, current).catch(() => undefined);
      }
    }
  }

  // ---- library events ----

  async #onLibraryEvent(event: LibraryEvent): Promise<void> {
    const state = this.#state;
    if (!state) return;
    this.#ids = null;
    const own = this.#ignoring > 0;
    if (event.kind === "moved") {
      const spaces = new Set<string>();
      for (const map of [state.files, state.cloud, state.want, state.local, state.sent] as Record<string, unknown>[])
        for (const key of keysUnder(map, event.from)) {
          const value = map[key];
          const space = (value as { space?: string })?.space ?? (typeof value === "string" ? value : undefined);
          if (space !== undefined && map !== state.want) spaces.add(space);
          map[movedKey(key, event.from, event.to)] = value;
          delete map[key];
        }
      if (!own) for (const space of spaces) state.ops.push({ kind: "move", space, from: event.from, to: event.to });
    } else if (event.kind === "trashed") {
      const taken: Record<string, FileRecord | CloudRecord> = {};
      for (const map of [state.files, state.cloud] as Record<string, FileRecord | CloudRecord>[])
        for (const key of keysUnder(map, event.path)) {
          taken[key] = map[key]!;
          delete map[key];
        }
      for (const map of [state.want, state.local, state.sent] as Record<string, unknown>[]) for (const key of keysUnder(map, event.path)) delete map[key];
      if (Object.keys(taken).length > 0) {
        state.trashed[event.item.id] = taken;
        if (!own) {
          const bySpace = new Map<string, string[]>();
          for (const r of Object.values(taken)) bySpace.set(r.space, [...(bySpace.get(r.space) ?? []), r.id]);
          for (const [space, ids] of bySpace) this.#queueDelete(state, space, ids, "deleted");
        }
      }
    } else if (event.kind === "restored") {
      const kept = state.trashed[event.item.id];
      if (kept) {
        delete state.trashed[event.item.id];
        for (const [old, record] of Object.entries(kept)) {
          const path = movedKey(old, event.item.path, event.path);
          if ("contentType" in record) state.cloud[path] = record;
          else state.files[path] = record;
          state.ops.push({ kind: "restore", space: record.space, id: record.id, path });
        }
      }
    } else if (event.kind === "purged") {
      if (event.id) delete state.trashed[event.id];
      else state.trashed = {};
    }
    this.#bump();
    await this.#save();
    this.soon();
  }

  // ---- what views read ----

  deviceName(): string {
    return appSettings.deviceName || defaultDeviceName();
  }

  #queued(path: string): boolean {
    const state = this.#state!;
    return state.want[path] !== undefined;
  }

  statusOf(path: string): SyncStatus {
    void view.version;
    const state = this.#state;
    if (!state || !this.on) return { kind: "local" };
    const problem = view.problems[path];
    if (problem) return { kind: "problem", message: problem };
    const progress = view.progress[path];
    if (progress) return progress.dir === "up" ? { kind: "uploading", progress: progress.done } : { kind: "downloading", progress: progress.done };
    if (state.cloud[path]) return { kind: "cloud" };
    const queued = this.#queued(path);
    if (queued && this.uploadsOff) return { kind: "problem", message: t(this.uploadsOff === "sharing off" ? sharingOffText : agreeText) };
    if (!queued) return state.files[path] ? { kind: "synced" } : { kind: "local" };
    if (view.error) return { kind: "problem", message: t("Couldn't sync: {error}.", [view.error]) };
    return { kind: "waiting" };
  }

  statusOfAll(paths: readonly string[]): SyncStatus {
    const all = paths.map((p) => this.statusOf(p));
    const first = (kinds: SyncStatus["kind"][]) => all.find((s) => kinds.includes(s.kind));
    const found = first(["problem"]) ?? first(["uploading", "downloading", "waiting"]);
    if (found) return found;
    if (all.length > 0 && all.every((s) => s.kind === "cloud")) return { kind: "cloud" };
    if (all.length === 0 || all.some((s) => s.kind === "local")) return { kind: "local" };
    if (all.some((s) => s.kind === "cloud")) return { kind: "cloud" };
    return { kind: "synced" };
  }

  pathsUnder(path: string): string[] {
    const state = this.#state;
    if (!state) return [];
    const paths = new Set([...keysUnder(state.files, path), ...keysUnder(state.want, path), ...keysUnder(state.cloud, path)]);
    return [...paths].filter((p) => !isSideFile(p));
  }

  cloudOnly(): [string, CloudRecord][] {
    const state = this.#state;
    if (!state || !this.on) return [];
    return Object.entries(state.cloud).filter(([p]) => !isSideFile(p));
  }

  isCloudOnly(path: string): boolean {
    return Boolean(this.#state?.cloud[path]);
  }

  cloudOf(path: string): string | null {
    const state = this.#state;
    if (!state) return null;
    return state.files[path]?.space ?? state.cloud[path]?.space ?? state.want[path] ?? null;
  }

  cloudOfAll(paths: readonly string[]): string | null {
    for (const path of paths) {
      const space = this.cloudOf(path);
      if (space !== null) return space;
    }
    return null;
  }

  // ---- user actions ----

  async #mediaUnder(paths: readonly string[]): Promise<string[]> {
    const listed = (await this.#listSynced()).map((e) => e.path);
    return listed.filter((p) => paths.some((root) => isAtOrUnder(p, root)));
  }

  async syncNow(paths: readonly string[], space: string | null = syncSpaces.onlySpace()): Promise<void> {
    if (space === null) return;
    const state = await this.#loadState();
    for (const path of await this.#mediaUnder(paths)) {
      const record = state.files[path];
      if (record && record.space !== space) {
        const ids: string[] = [];
        for (const key of keysUnder(state.files, path))
          if (state.files[key]!.space !== space) {
            ids.push(state.files[key]!.id);
            delete state.files[key];
          }
        this.#queueDelete(state, record.space, ids, "kept local");
      }
      delete state.local[path];
      if (!state.files[path]) state.want[path] = space;
    }
    this.#bump();
    await this.#save();
    this.soon(0);
  }

  async choose(paths: readonly string[], toCloud: boolean, space: string | null = syncSpaces.onlySpace()): Promise<void> {
    if (toCloud && space !== null) {
      await syncSpaces.choose(space);
      return this.syncNow(paths, space);
    }
    const state = await this.#loadState();
    const synced = paths.filter((p) => keysUnder(state.files, p).length > 0);
    if (synced.length > 0) await this.keepLocal(synced);
    for (const path of paths)
      for (const key of keysUnder(state.want, path)) {
        delete state.want[key];
        state.local[key] = true;
      }
    for (const path of await this.#mediaUnder(paths)) if (!state.files[path]) state.local[path] = true;
    this.#bump();
    await this.#save();
  }

  async place(paths: readonly string[], choice: { toCloud: boolean; space: string | null }): Promise<void> {
    if (!this.on) return;
    await this.choose(paths, choice.toCloud, choice.space).catch(() => undefined);
  }

  async keepLocal(paths: readonly string[]): Promise<void> {
    const state = await this.#loadState();
    const bySpace = new Map<string, string[]>();
    for (const path of paths) {
      for (const key of keysUnder(state.files, path)) {
        const record = state.files[key]!;
        bySpace.set(record.space, [...(bySpace.get(record.space) ?? []), record.id]);
        delete state.files[key];
        if (!isSideFile(key)) state.local[key] = true;
      }
      for (const key of keysUnder(state.want, path)) {
        delete state.want[key];
        state.local[key] = true;
      }
    }
    for (const [space, ids] of bySpace) this.#queueDelete(state, space, ids, "kept local");
    this.#bump();
    await this.#save();
    this.soon(0);
  }

  async download(path: string): Promise<void> {
    const state = await this.#loadState();
    for (const [p, record] of Object.entries(state.cloud)) {
      if (!isAtOrUnder(p, path)) continue;
      try {
        await this.#download(state, record.space, p, record);
      } catch (error) {
        view.problems[p] = t("Couldn't download this file: {why}.", [withoutPeriod(messageOf(error))]);
        view.trouble = classify(error);
        this.#bump();
        throw error;
      }
    }
    await libraryStore.changed();
  }

  isPhone(): boolean {
    return isPhoneApp();
  }
  /** For tests: whether a run is scheduled. */
  get scheduledAt(): number {
    return this.#timerAt;
  }
}

export const syncEngine = new SyncEngine();
export type { SyncEngine };
export { isSynced };
