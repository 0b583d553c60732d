// The plan that keeps every medium in the section of its kind: which items and
// folders move where, and which emptied folders go afterwards.
import { isWithin, joinPath, parentPath, pathInSection, RECORDINGS, sectionFolders } from "../paths";
import { sectionFolderOfKind } from "./kinds";
import { allItems, findFolder } from "./types";
import type { MediaItem, TreeNode } from "./types";

export type SortStep = { move: string; into: string } | { prune: string };

/** What tells one step from another: the pair of paths of a move, the folder of a prune. */
export const stepKey = (step: SortStep): string => ("move" in step ? `move\n${step.move}\n${step.into}` : `prune\n${step.prune}`);

const sectionPaths = new Set(Object.values(sectionFolders));

/** Where the item belongs: its kind's section, at the same place inside it as the item's folder now. */
export function homeOf(item: Pick<MediaItem, "kind" | "path">): string {
  return joinPath(sectionFolderOfKind(item.kind), pathInSection(parentPath(item.path)) ?? "");
}

/** The plan over the whole Recordings tree (renders included). */
export function planSort(root: TreeNode): SortStep[] {
  const steps: SortStep[] = [];
  const moveHome = (item: MediaItem) => {
    const home = homeOf(item);
    if (home !== parentPath(item.path)) steps.push({ move: item.path, into: home });
  };
  const planOther = (folder: TreeNode) => {
    const kinds = new Set(allItems(folder).map((item) => sectionFolderOfKind(item.kind)));
    const only = kinds.size === 0 ? sectionFolders.video : kinds.size === 1 ? [...kinds][0]! : undefined;
    const place = pathInSection(folder.path) ?? "";
    if (only !== undefined && !findFolder(root, joinPath(only, place))) {
      steps.push({ move: folder.path, into: joinPath(only, parentPath(place)) });
      return;
    }
    folder.items.forEach(moveHome);
    folder.folders.forEach(planOther);
    steps.push({ prune: folder.path });
  };
  for (const folder of root.folders) {
    if (sectionPaths.has(folder.path)) allItems(folder).forEach(moveHome);
    else planOther(folder);
  }
  if (root.path === RECORDINGS) root.items.forEach(moveHome);
  return steps;
}

/** Steps still to try: none tried before, and no move of a path that is being written or holds one. */
export function stepsToTry(plan: readonly SortStep[], tried: ReadonlySet<string>, writing: ReadonlySet<string>): SortStep[] {
  return plan.filter((step) => {
    if (tried.has(stepKey(step))) return false;
    if ("move" in step) for (const path of writing) if (isWithin(path, step.move)) return false;
    return true;
  });
}

