// Display order of a folder's entries, and picker trees cut down from a tree.
import { appLanguage } from "../../i18n/index";
import type { SortOrder } from "./sort-orders";
import type { Timed, TreeNode } from "./types";

let collator: Intl.Collator | undefined;
let collatorLanguage = "";

/** The interface language's comparison, numbers in numeric order. */
export function compareNames(a: string, b: string): number {
  if (!collator || collatorLanguage !== appLanguage) {
    collator = new Intl.Collator(appLanguage, { numeric: true });
    collatorLanguage = appLanguage;
  }
  return collator.compare(a, b);
}

export type Entry<I> = { folder: TreeNode<I> } | { item: I };

/** The node's folders, then its items, ordered for display. */
export function sortedEntries<I extends Timed>(node: TreeNode<I>, order: SortOrder, nameOf: (item: I) => string = (item) => item.name): Entry<I>[] {
  const [field, direction] = order.split("-") as ["modified" | "created" | "name", "asc" | "desc"];
  const sign = direction === "asc" ? 1 : -1;
  const folderSign = order === "name-desc" ? -1 : 1;
  const folders = [...node.folders].sort((a, b) => folderSign * compareNames(a.name, b.name));
  const timeOf = (item: I) => (field === "created" ? (item.createdMs ?? item.modifiedMs ?? 0) : (item.modifiedMs ?? 0));
  const items = [...node.items].sort((a, b) => {
    if (field === "name") return sign * compareNames(nameOf(a), nameOf(b));
    return sign * (timeOf(a) - timeOf(b)) || compareNames(nameOf(a), nameOf(b));
  });
  return [...folders.map((folder) => ({ folder })), ...items.map((item) => ({ item }))];
}

/** Maps every item (null drops it) and drops folders left with neither items nor folders. */
export function filterTree<I, O>(node: TreeNode<I>, map: (item: I) => O | null): TreeNode<O> {
  const folders = node.folders.map((folder) => filterTree(folder, map)).filter((folder) => folder.items.length > 0 || folder.folders.length > 0);
  const items = node.items.map(map).filter((item): item is O => item !== null);
  const out: TreeNode<O> = { path: node.path, name: node.name, folders, items };
  if (node.modifiedMs !== undefined) out.modifiedMs = node.modifiedMs;
  if (node.createdMs !== undefined) out.createdMs = node.createdMs;
  return out;
}
