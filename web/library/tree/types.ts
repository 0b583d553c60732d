// The shapes every library view reads: folder nodes holding sub-folders and
// items, and the media items of the Recordings tree.

export type ItemKind = "video" | "audio" | "image" | "take";

export interface MediaItem {
  kind: ItemKind;
  path: string;
  /** What the views show: the file name without its extension, or the full name when another item of the folder shares it. */
  name: string;
  modifiedMs?: number;
  createdMs?: number;
  sizeBytes?: number;
  /** The file exists only in the cloud. */
  cloudOnly?: boolean;
}

/** A raw listing entry of the script and project trees. */
export interface FileItem {
  path: string;
  name: string;
  kind: "file";
  modifiedMs?: number;
  createdMs?: number;
  sizeBytes?: number;
}

export interface TreeNode<I = MediaItem> {
  path: string;
  name: string;
  folders: TreeNode<I>[];
  items: I[];
  modifiedMs?: number;
  createdMs?: number;
}

/** Anything that can be ordered for display. */
export interface Timed {
  path: string;
  name: string;
  modifiedMs?: number;
  createdMs?: number;
}

export const emptyNode = <I = MediaItem>(path: string): TreeNode<I> => ({
  path,
  name: path.slice(path.lastIndexOf("/") + 1),
  folders: [],
  items: [],
});

/** Every item of the tree, depth first, a folder's items before those of its sub-folders. */
export function allItems<I>(node: TreeNode<I>): I[] {
  const out: I[] = [];
  const walk = (n: TreeNode<I>) => {
    out.push(...n.items);
    for (const folder of n.folders) walk(folder);
  };
  walk(node);
  return out;
}

/** The folder node at `path` inside `root`, if there is one. */
export function findFolder<I>(root: TreeNode<I>, path: string): TreeNode<I> | undefined {
  if (root.path === path) return root;
  for (const folder of root.folders) {
    if (path === folder.path || path.startsWith(folder.path + "/")) return findFolder(folder, path);
  }
  return undefined;
}
