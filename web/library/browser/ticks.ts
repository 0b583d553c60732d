// The ticked set of selection mode: a ticked folder stands for everything in
// it, and unticking one thing inside a ticked folder keeps the rest ticked.
import { isWithin, parentPath } from "../paths";

export type TickState = "all" | "some" | "none";

/** The paths directly inside a folder, or undefined for an item. */
export type ChildrenOf = (path: string) => readonly string[] | undefined;

export function tickState(ticked: ReadonlySet<string>, path: string, childrenOf: ChildrenOf): TickState {
  for (const p of ticked) if (isWithin(path, p)) return "all";
  const children = childrenOf(path);
  if (children && children.length > 0 && children.every((child) => tickState(ticked, child, childrenOf) === "all")) return "all";
  for (const p of ticked) if (p !== path && isWithin(p, path)) return "some";
  return "none";
}

/** The ticked set after the user toggles `path`. */
export function toggleTick(ticked: ReadonlySet<string>, path: string, childrenOf: ChildrenOf): Set<string> {
  const next = new Set(ticked);
  const inside = (folder: string) => [...next].filter((p) => p !== folder && isWithin(p, folder));
  if (tickState(ticked, path, childrenOf) !== "all") {
    for (const p of inside(path)) next.delete(p);
    next.add(path);
    return next;
  }
  if (next.has(path)) {
    next.delete(path);
    return next;
  }
  const owner = [...next].find((p) => isWithin(path, p) && p !== path);
  if (owner === undefined) {
    // Ticked because all of its contents are: untick them all.
    for (const p of inside(path)) next.delete(p);
    return next;
  }
  // Ticked through a parent folder: untick the parent, and tick everything else down to the path.
  next.delete(owner);
  for (let folder = parentPath(path), below = path; ; below = folder, folder = parentPath(folder)) {
    for (const child of childrenOf(folder) ?? []) if (child !== below) next.add(child);
    if (folder === owner) break;
  }
  return next;
}

/** The ticked set without paths that are gone from the library. */
export function keepExisting(ticked: ReadonlySet<string>, exists: (path: string) => boolean): Set<string> {
  return new Set([...ticked].filter(exists));
}

/** The ticked paths with nothing ticked inside another ticked folder. */
export function topTicked(ticked: ReadonlySet<string>): string[] {
  return [...ticked].filter((p) => ![...ticked].some((q) => q !== p && isWithin(p, q)));
}
