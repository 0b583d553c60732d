// Building the library's trees from listings: each folder listed once, take
// folders as single items, names made unique within a folder, cloud-only
// files merged in.
import type { LibraryEntry } from "../backend";
import { baseName, EXPORTED, fileType, isWithin, joinPath, parentPath, RECORDINGS, sectionFolders, sectionOf, stemOf } from "../paths";
import { fileKind } from "./kinds";
import { compareNames } from "./sorted-entries";
import type { FileItem, MediaItem, TreeNode } from "./types";

export interface Lister {
  list(path: string): Promise<LibraryEntry[]>;
}

/** The audio-only answer known for a video file: true, false, or undefined when not checked yet. */
export type AudioOnlyAnswer = (path: string, sizeBytes: number | undefined, modifiedMs: number | undefined) => boolean | undefined;

export const TAKE_FILE = "take.json";

const newestFirst = (a: { modifiedMs?: number }, b: { modifiedMs?: number }) => (b.modifiedMs ?? 0) - (a.modifiedMs ?? 0);

/** The kind a video file is listed as: audio when known to hold only sound, or when unknown and lying in the audio section. */
export function videoKind(path: string, answer: boolean | undefined): "video" | "audio" {
  if (answer === true) return "audio";
  if (answer === undefined && sectionOf(path) === "audio") return "audio";
  return "video";
}

function takeItem(folder: LibraryEntry, inside: readonly LibraryEntry[]): MediaItem {
  const item: MediaItem = { kind: "take", path: folder.path, name: folder.name };
  const modified = Math.max(0, ...inside.map((e) => e.modifiedMs ?? 0));
  if (modified > 0) item.modifiedMs = modified;
  const created = inside.map((e) => e.createdMs).filter((ms): ms is number => ms !== undefined);
  if (created.length > 0) item.createdMs = Math.min(...created);
  return item;
}

function fileItem(entry: LibraryEntry, answer: AudioOnlyAnswer): MediaItem | undefined {
  let kind = fileKind(entry.name);
  if (!kind) return undefined;
  if (kind === "video") kind = videoKind(entry.path, answer(entry.path, entry.sizeBytes, entry.modifiedMs));
  const item: MediaItem = { kind, path: entry.path, name: stemOf(entry.name) };
  if (entry.modifiedMs !== undefined) item.modifiedMs = entry.modifiedMs;
  if (entry.createdMs !== undefined) item.createdMs = entry.createdMs;
  if (entry.sizeBytes !== undefined) item.sizeBytes = entry.sizeBytes;
  return item;
}

/** Items of one folder whose names match in lower case (takes aside) show their full file names. */
export function fixNames(items: MediaItem[]): void {
  const stems = items.map((item) => (item.kind === "take" ? "" : stemOf(item.path)));
  const counts = new Map<string, number>();
  for (const stem of stems) if (stem) counts.set(stem.toLowerCase(), (counts.get(stem.toLowerCase()) ?? 0) + 1);
  items.forEach((item, i) => {
    const stem = stems[i]!;
    if (stem) item.name = (counts.get(stem.toLowerCase()) ?? 0) > 1 ? baseName(item.path) : stem;
  });
}

function folderNode<I>(entry: { path: string; name: string; modifiedMs?: number; createdMs?: number }): TreeNode<I> {
  const node: TreeNode<I> = { path: entry.path, name: entry.name, folders: [], items: [] };
  if (entry.modifiedMs !== undefined) node.modifiedMs = entry.modifiedMs;
  if (entry.createdMs !== undefined) node.createdMs = entry.createdMs;
  return node;
}

/** The media tree of `folder`, from its listing when the caller has it already. */
export async function buildMediaTree(
  lib: Lister,
  folder: { path: string; name: string; modifiedMs?: number; createdMs?: number },
  answer: AudioOnlyAnswer,
  listing?: LibraryEntry[],
): Promise<TreeNode> {
  const node = folderNode<MediaItem>(folder);
  const entries = listing ?? (await lib.list(folder.path));
  const subFolders = await Promise.all(
    entries
      .filter((entry) => entry.kind === "dir")
      .map(async (entry) => {
        const inside = await lib.list(entry.path);
        if (inside.some((e) => e.kind === "file" && e.name === TAKE_FILE)) return takeItem(entry, inside);
        return buildMediaTree(lib, entry, answer, inside);
      }),
  );
  for (const sub of subFolders) {
    if ("kind" in sub) node.items.push(sub);
    else node.folders.push(sub);
  }
  for (const entry of entries) {
    if (entry.kind !== "file") continue;
    const item = fileItem(entry, answer);
    if (item) node.items.push(item);
  }
  fixNames(node.items);
  node.items.sort(newestFirst);
  node.folders.sort((a, b) => compareNames(a.name, b.name));
  return node;
}

/** A tree of the raw entries under `folder` that pass `keep`. */
export async function buildFileTree(
  lib: Lister,
  folder: { path: string; name: string; modifiedMs?: number; createdMs?: number },
  keep: (name: string) => boolean,
): Promise<TreeNode<FileItem>> {
  const node = folderNode<FileItem>(folder);
  const entries = await lib.list(folder.path);
  node.folders = await Promise.all(entries.filter((e) => e.kind === "dir").map((e) => buildFileTree(lib, e, keep)));
  for (const entry of entries) {
    if (entry.kind !== "file" || !keep(entry.name)) continue;
    const item: FileItem = { path: entry.path, name: entry.name, kind: "file" };
    if (entry.modifiedMs !== undefined) item.modifiedMs = entry.modifiedMs;
    if (entry.createdMs !== undefined) item.createdMs = entry.createdMs;
    if (entry.sizeBytes !== undefined) item.sizeBytes = entry.sizeBytes;
    node.items.push(item);
  }
  node.items.sort(newestFirst);
  node.folders.sort((a, b) => compareNames(a.name, b.name));
  return node;
}

export const isScriptName = (name: string) => fileType(name) === "text";
export const isProjectName = (name: string) => name.endsWith(".project.json");

export type CloudOnlyFile = [path: string, meta: { size?: number; modifiedAt?: number }];

/** Adds the files that exist only in the cloud to the media tree, with any folders on their way. */
export function mergeCloudOnly(root: TreeNode, files: readonly CloudOnlyFile[], answer: AudioOnlyAnswer): void {
  const takes = new Set<string>();
  const walk = (node: TreeNode) => {
    for (const item of node.items) if (item.kind === "take") takes.add(item.path);
    node.folders.forEach(walk);
  };
  walk(root);
  const touched = new Set<TreeNode>();
  for (const [rawPath, meta] of files) {
    const path = joinPath(rawPath);
    if (!isWithin(path, root.path) || path === root.path) continue;
    if ([...takes].some((take) => isWithin(path, take))) continue;
    let kind = fileKind(path);
    if (!kind) continue;
    if (kind === "video") kind = videoKind(path, answer(path, meta.size, meta.modifiedAt));
    let node = root;
    const rest = parentPath(path).slice(root.path.length).split("/").filter(Boolean);
    for (const name of rest) {
      let next = node.folders.find((folder) => folder.name === name);
      if (!next) {
        next = folderNode<MediaItem>({ path: joinPath(node.path, name), name });
        node.folders.push(next);
        touched.add(node);
      }
      node = next;
    }
    if (node.items.some((item) => item.path === path)) continue;
    const item: MediaItem = { kind, path, name: stemOf(path), cloudOnly: true };
    if (meta.size !== undefined) item.sizeBytes = meta.size;
    if (meta.modifiedAt !== undefined) item.modifiedMs = meta.modifiedAt;
    node.items.push(item);
    touched.add(node);
  }
  for (const node of touched) {
    fixNames(node.items);
    node.items.sort(newestFirst);
    node.folders.sort((a, b) => compareNames(a.name, b.name));
  }
}

const sectionOrder = [sectionFolders.video, sectionFolders.audio, sectionFolders.images];

/** The Recordings tree as the views show it: section folders first, the renders folder split off. */
export function arrangeRecordings(root: TreeNode): { media: TreeNode; renders: MediaItem[] } {
  const rank = (path: string) => {
    const at = sectionOrder.indexOf(path);
    return at < 0 ? sectionOrder.length : at;
  };
  const folders = [...root.folders].sort((a, b) => rank(a.path) - rank(b.path) || compareNames(a.name, b.name));
  const renders: MediaItem[] = [];
  const media: TreeNode = { ...root, folders };
  const video = folders.find((folder) => folder.path === sectionFolders.video);
  if (video) {
    const exported = video.folders.find((folder) => folder.path === EXPORTED);
    if (exported) {
      const collect = (node: TreeNode) => {
        renders.push(...node.items);
        node.folders.forEach(collect);
      };
      collect(exported);
      const trimmed = { ...video, folders: video.folders.filter((folder) => folder !== exported) };
      media.folders = folders.map((folder) => (folder === video ? trimmed : folder));
    }
  }
  renders.sort(newestFirst);
  return { media, renders };
}

export const recordingsRoot = { path: RECORDINGS, name: RECORDINGS };
