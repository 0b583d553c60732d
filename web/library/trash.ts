// The trash: Trash/<id>/trashed.json describes the item, Trash/<id>/item/<name>
// holds it with its side files. The id is the deletion time in milliseconds, a
// hyphen and 8 hex digits of a random UUID, so folder names sort by age.
import { t } from "../i18n/index";
import type { LibraryBackend, LibraryEntry } from "./backend";
import { isLibraryPath, isPlainName } from "./library-paths";
import { uniquePath } from "./library";
import { baseName, isWithin, joinPath, mediaKind, parentPath, PROJECTS, RECORDINGS, SCRIPTS, sectionOf, sectionPath, TRASH } from "./paths";
import { moveSideFiles, renameWithSideFiles } from "./side-moves";

export const DAY_MS = 86_400_000;

export type TrashSection = "media" | "scripts" | "projects" | "other";
export type TrashKind = "file" | "take" | "folder";

export interface TrashedItem {
  id: string;
  path: string;
  section: TrashSection;
  kind: TrashKind;
  deletedMs: number;
  /** Folders only: the files below it, through every sub-folder, hidden ones not counted. */
  files?: number;
}

export function trashSection(path: string): TrashSection {
  const first = path.split("/")[0];
  return first === RECORDINGS ? "media" : first === SCRIPTS ? "scripts" : first === PROJECTS ? "projects" : "other";
}

const folderOf = (id: string) => joinPath(TRASH, id);
const recordPath = (id: string) => joinPath(TRASH, id, "trashed.json");
/** Where the item of a record lies in the trash. */
export const trashedItemPath = (item: Pick<TrashedItem, "id" | "path">) => joinPath(TRASH, item.id, "item", baseName(item.path));

async function countFiles(lib: LibraryBackend, folder: string): Promise<number> {
  let count = 0;
  for (const entry of await lib.list(folder)) count += entry.kind === "dir" ? await countFiles(lib, entry.path) : 1;
  return count;
}

/** Moves one item into the trash through `lib`, without telling anyone. */
export async function trashItem(lib: LibraryBackend, path: string, now: number): Promise<TrashedItem> {
  const p = joinPath(path);
  if (p === "" || isWithin(p, TRASH)) throw new Error(t("That can't go in the trash."));
  const name = baseName(p);
  // Visible entries only: hidden files (half-made takes, work copies) are never trashed.
  const entry = (await lib.list(parentPath(p))).find((e) => e.name === name);
  if (!entry) throw new Error(t('"{name}" isn\'t there any more.', [name]));
  let kind: TrashKind = "file";
  let files: number | undefined;
  if (entry.kind === "dir") {
    const inside = await lib.list(p);
    if (inside.some((e) => e.name === "take.json")) kind = "take";
    else {
      kind = "folder";
      files = await countFiles(lib, p);
    }
  }
  const id = `${now}-${crypto.randomUUID().slice(0, 8)}`;
  const record: TrashedItem = { id, path: p, section: trashSection(p), kind, deletedMs: now };
  if (files !== undefined) record.files = files;
  await lib.writeText(recordPath(id), JSON.stringify(record));
  const itemPath = trashedItemPath(record);
  try {
    await lib.mkdir(parentPath(itemPath));
    await lib.rename(p, itemPath);
  } catch (error) {
    await lib.remove(folderOf(id)).catch(() => undefined);
    throw error;
  }
  await moveSideFiles(lib, p, itemPath);
  return record;
}

/**
 * The record of a trash folder, or undefined when it is missing, unreadable or
 * invalid. The id comes from the folder's name and the section from the path,
 * whatever the file says; a path that leads outside the library is invalid.
 */
export async function readTrashRecord(lib: LibraryBackend, id: string): Promise<TrashedItem | undefined> {
  if (!isPlainName(id)) return undefined;
  let stored: unknown;
  try {
    if (!(await lib.exists(recordPath(id)))) return undefined;
    stored = JSON.parse(await lib.readText(recordPath(id)));
  } catch {
    return undefined;
  }
  if (typeof stored !== "object" || stored === null) return undefined;
  const record = stored as Record<string, unknown>;
  const path = record["path"];
  const deletedMs = record["deletedMs"];
  if (!isLibraryPath(path) || isWithin(path, TRASH) || typeof deletedMs !== "number" || !Number.isFinite(deletedMs)) return undefined;
  const item: TrashedItem = { ...(record as object), id, path, section: trashSection(path), deletedMs } as TrashedItem;
  return item;
}

/** The valid items whose files are still there, newest first. */
export async function listTrash(lib: LibraryBackend): Promise<TrashedItem[]> {
  const items: TrashedItem[] = [];
  for (const entry of await lib.list(TRASH)) {
    if (entry.kind !== "dir") continue;
    const item = await readTrashRecord(lib, entry.name);
    if (item && (await lib.exists(trashedItemPath(item)))) items.push(item);
  }
  return items.sort((a, b) => b.deletedMs - a.deletedMs);
}

/** Where a restored item goes: its old place, or for media from before the sections, the same folder of its kind's section. */
export function restorePlace(item: TrashedItem): string {
  const name = baseName(item.path);
  if (item.section !== "media" || sectionOf(item.path) !== undefined) return item.path;
  const kind = item.kind === "file" ? (mediaKind(name) ?? "video") : "video";
  return joinPath(sectionPath(kind, parentPath(item.path)), name);
}

/** Puts the item back under a free name; answers where it went. */
export async function restoreItem(lib: LibraryBackend, id: string): Promise<string> {
  const item = await readTrashRecord(lib, id);
  if (!item) throw new Error(t("That isn't in the trash any more."));
  const place = await uniquePath(restorePlace(item), { folder: item.kind !== "file", lib });
  await lib.mkdir(parentPath(place));
  await renameWithSideFiles(lib, trashedItemPath(item), place);
  await lib.remove(folderOf(item.id));
  return place;
}

export async function deleteTrashItem(lib: LibraryBackend, id: string): Promise<void> {
  if (isPlainName(id) && (await lib.exists(folderOf(id)))) await lib.remove(folderOf(id));
}

export async function emptyTrash(lib: LibraryBackend): Promise<void> {
  if (await lib.exists(TRASH)) await lib.remove(TRASH);
}

/** When an entry of the trash was deleted: its record's time, else the folder's own, else never. */
async function deletedAt(lib: LibraryBackend, entry: LibraryEntry): Promise<number> {
  if (entry.kind === "dir") {
    const item = await readTrashRecord(lib, entry.name);
    if (item) return item.deletedMs;
  }
  return entry.modifiedMs ?? 0;
}

/** Removes every entry of the trash deleted at least `days` days before `now`; answers how many. */
export async function deleteExpiredItems(lib: LibraryBackend, days: number, now: number): Promise<number> {
  let removed = 0;
  for (const entry of await lib.list(TRASH)) {
    if ((await deletedAt(lib, entry)) + days * DAY_MS <= now) {
      await lib.remove(entry.path);
      removed++;
    }
  }
  return removed;
}

/** Whole days until the item expires, counting a started day; 0 once expired. */
export function trashDaysLeft(item: Pick<TrashedItem, "deletedMs">, days: number, now: number): number {
  return Math.max(0, Math.ceil((item.deletedMs + days * DAY_MS - now) / DAY_MS));
}
