// The editor's media pickers: the library's media sections (or its images
// only) in the library picker, each entry with its kind, the newest marked,
// and what the open project already uses marked "In this project".
import { t } from "../../i18n/index";
import { library } from "../../library/library";
import { isWithin, joinPath, mediaKind } from "../../library/paths";
import { pickItem, type PickItem } from "../../library/browser/item-picker";
import { libraryTree } from "../../library/tree/library-tree";
import type { MediaItem, TreeNode } from "../../library/tree/types";
import type { Project } from "../project/model";

export interface MediaPick {
  title: string;
  /** Which kinds may be picked; a take is offered as one item only when "take" is among them. */
  kinds: readonly ("video" | "audio" | "image" | "take")[];
  imagesOnly?: boolean;
}

export type Picked = { kind: "take"; path: string } | { kind: "file"; path: string };

const kindLabel = (kind: string): string =>
  ({ video: t("Video"), audio: t("Audio"), image: t("Image"), take: t("Take") })[kind] ?? kind;

/** Whether the project plays a file at or inside the path (a take counts when any of its files is used). */
export function usedByProject(project: Project | null, path: string): boolean {
  return !!project?.assets.some((asset) => asset.local !== undefined && isWithin(asset.local.path, path));
}

/** The tree to pick from, with the marks; takes become folders of their files when they can't be picked whole. */
export async function mediaTree(pick: MediaPick, project: Project | null, root: TreeNode = libraryTree.media): Promise<TreeNode<PickItem>> {
  const allowed = new Set<string>(pick.kinds);
  const entries: { item: PickItem; modifiedMs: number }[] = [];
  const mark = (item: MediaItem | { path: string; name: string; kind: string; modifiedMs?: number }): PickItem => {
    const out: PickItem = { path: item.path, name: item.name, meta: kindLabel(item.kind), modifiedMs: item.modifiedMs };
    entries.push({ item: out, modifiedMs: item.modifiedMs ?? 0 });
    return out;
  };
  const walk = async (node: TreeNode): Promise<TreeNode<PickItem>> => {
    const out: TreeNode<PickItem> = { path: node.path, name: node.name, folders: [], items: [] };
    for (const folder of node.folders) {
      const inner = await walk(folder);
      if (inner.items.length > 0 || inner.folders.length > 0) out.folders.push(inner);
    }
    for (const item of node.items) {
      if (item.kind !== "take") {
        if (allowed.has(item.kind)) out.items.push(mark(item));
        continue;
      }
      if (allowed.has("take")) {
        out.items.push(mark(item));
        continue;
      }
      // A take that can't be picked whole offers its video and audio files.
      const files = await library()
        .list(item.path)
        .catch(() => []);
      const folder: TreeNode<PickItem> = { path: item.path, name: item.name, folders: [], items: [] };
      for (const file of files) {
        const kind = file.kind === "file" ? mediaKind(file.name) : undefined;
        if (kind && allowed.has(kind) && (kind === "video" || kind === "audio")) folder.items.push(mark({ path: joinPath(item.path, file.name), name: file.name, kind }));
      }
      if (folder.items.length > 0) out.folders.push(folder);
    }
    return out;
  };
  const tree = await walk(root);
  const newest = entries.reduce<{ item: PickItem; modifiedMs: number } | undefined>((best, entry) => (!best || entry.modifiedMs > best.modifiedMs ? entry : best), undefined);
  for (const { item } of entries) {
    const marks = [item.meta ?? ""];
    if (item === newest?.item && newest.modifiedMs > 0) marks.push(t("Newest"));
    if (usedByProject(project, item.path)) marks.push(t("In this project"));
    item.meta = marks.filter(Boolean).join(" · ");
  }
  return tree;
}

/** Asks for a medium; a take answers as a take, anything else as a file; null when cancelled. */
export async function pickMedia(pick: MediaPick, project: Project | null): Promise<Picked | null> {
  await libraryTree.refresh().catch(() => undefined);
  const root = pick.imagesOnly ? libraryTree.images : libraryTree.media;
  const tree = await mediaTree(pick, project, root);
  const path = await pickItem({
    title: pick.title,
    tree,
    sort: "name-asc",
    sections: !pick.imagesOnly,
    placeholder: t("Search media by name or folder"),
    empty: pick.imagesOnly ? t("No images yet. Add one to Images in the library.") : t("Nothing to add yet. Record something, or add a file to the library."),
  });
  if (!path) return null;
  const take = libraryTree.allMedia.find((item) => item.path === path && item.kind === "take");
  return take ? { kind: "take", path } : { kind: "file", path };
}
