import type { LibraryCategory } from "./library-api";

// Categories nest one level: each top-level category, by position, followed by its children by
// position. A child of a child shows nowhere.

export interface PlacedCategory {
  category: LibraryCategory;
  parent: LibraryCategory | null;
}

const byPosition = (a: LibraryCategory, b: LibraryCategory) => a.position - b.position || a.id.localeCompare(b.id);

export function categoryTree(categories: readonly LibraryCategory[]): PlacedCategory[] {
  const tops = categories.filter((c) => c.parentId === null).sort(byPosition);
  return tops.flatMap((top) => [
    { category: top, parent: null },
    ...categories
      .filter((c) => c.parentId === top.id)
      .sort(byPosition)
      .map((category) => ({ category, parent: top })),
  ]);
}

/** The category's neighbour among its siblings, above (-1) or below (+1), if any. */
export function neighbour(categories: readonly LibraryCategory[], category: LibraryCategory, step: -1 | 1): LibraryCategory | null {
  const siblings = categories.filter((c) => c.parentId === category.parentId).sort(byPosition);
  const at = siblings.findIndex((c) => c.id === category.id);
  return siblings[at + step] ?? null;
}
