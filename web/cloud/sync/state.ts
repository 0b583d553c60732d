// The sync engine's state as it lives in ".sync.json", and the small rules about library paths
// that sync shares: which files it takes, side files, content types and conflict names.
import { sideSuffixes } from "../../library/hidden";
import { baseName, joinPath, parentPath } from "../../library/paths";

export { contentTypeOf } from "../content-types";

export interface FileRecord {
  space: string;
  id: string;
  version: number;
  /** Lower-case hex SHA-256; "" when unknown. */
  hash: string;
  size: number;
  modifiedMs: number;
}

export interface CloudRecord {
  space: string;
  id: string;
  version: number;
  hash: string;
  size: number;
  contentType: string;
  modifiedAt: number;
  device: string;
}

/** A file as the change feed gives it: its cloud record with its path, and why it went when it did. */
export interface ChangeRecord extends Omit<CloudRecord, "space"> {
  path: string;
  deleted?: string;
}

export type SyncOp =
  | { kind: "move"; space: string; from: string; to: string }
  | { kind: "delete"; space: string; ids: string[]; why: "deleted" | "kept local" }
  | { kind: "restore"; space: string; id: string; path: string };

export interface SentEntry {
  hash: string;
  size: number;
  modifiedMs: number;
}

export interface SyncState {
  owner: string;
  cursors: Record<string, string>;
  since: number;
  files: Record<string, FileRecord>;
  want: Record<string, string>;
  local: Record<string, true>;
  cloud: Record<string, CloudRecord>;
  trashed: Record<string, Record<string, FileRecord | CloudRecord>>;
  ops: SyncOp[];
  sent: Record<string, SentEntry[]>;
  /** Changes that failed to apply, by file id, with their space: applied first in each pull. */
  retry: Record<string, { space: string; change: ChangeRecord }>;
}

export const STATE_FILE = ".sync.json";
export const SYNCED_ROOTS = ["Recordings", "Scripts", "Projects"] as const;

export function freshState(owner: string, now = Date.now()): SyncState {
  return { owner, cursors: {}, since: now, files: {}, want: {}, local: {}, cloud: {}, trashed: {}, ops: [], sent: {}, retry: {} };
}

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);

/** The state in `text`; unreadable content gives a fresh one, and the older forms are read too. */
export function parseState(text: string | null, owner: string, now = Date.now()): SyncState {
  const state = freshState(owner, now);
  let parsed: unknown;
  try {
    parsed = text === null ? null : JSON.parse(text);
  } catch {
    parsed = null;
  }
  if (!isRecord(parsed)) return state;
  const known = state as unknown as Record<string, unknown>;
  for (const key of Object.keys(state)) if (key in parsed && parsed[key] !== undefined) known[key] = parsed[key];
  if (!isRecord(parsed["cursors"]) && typeof parsed["cursor"] === "string") state.cursors = { "": parsed["cursor"] };
  for (const [path, space] of Object.entries(state.want)) if ((space as unknown) === true) state.want[path] = "";
  for (const key of ["files", "want", "local", "cloud", "trashed", "sent", "retry", "cursors"] as const)
    if (!isRecord(state[key])) (state as unknown as Record<string, unknown>)[key] = {};
  if (!Array.isArray(state.ops)) state.ops = [];
  return state;
}

export function isSynced(path: string): boolean {
  return SYNCED_ROOTS.some((root) => path.startsWith(root + "/"));
}

export function sideSuffixOf(path: string): string | undefined {
  return sideSuffixes.find((suffix) => path.endsWith(suffix) && path.length > suffix.length);
}

export const isSideFile = (path: string) => sideSuffixOf(path) !== undefined;

/** The media path a side file belongs to; the path itself otherwise. */
export function mediaPathOf(path: string): string {
  const suffix = sideSuffixOf(path);
  return suffix ? path.slice(0, -suffix.length) : path;
}

export function isAtOrUnder(path: string, folder: string): boolean {
  return path === folder || path.startsWith(folder + "/") || mediaPathOf(path) === folder;
}

export const isMediaType = (type: string) => /^(video|audio|image)\//.test(type);
export const isPlayableType = (type: string) => /^(video|audio)\//.test(type);

/** "folder/stem (from device).ext" before it is made unique. */
export function conflictName(path: string, device: string): string {
  const name = baseName(path);
  let ext = "";
  if (name.endsWith(".project.json") && name.length > ".project.json".length) ext = ".project.json";
  else {
    const dot = name.lastIndexOf(".");
    if (dot > 0) ext = name.slice(dot);
  }
  const stem = name.slice(0, name.length - ext.length);
  return joinPath(parentPath(path), `${stem} (from ${device || "another device"})${ext}`);
}

/** Every entry of `map` at or under `path`. */
export function keysUnder<T>(map: Record<string, T>, path: string): string[] {
  return Object.keys(map).filter((key) => isAtOrUnder(key, path));
}

/** `key` moved from under `from` to under `to`. */
export function movedKey(key: string, from: string, to: string): string {
  return to + key.slice(from.length);
}
