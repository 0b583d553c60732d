// The one search of the library's pickers and lists: forgiving of typos, by
// name first, and every typed word must find something.
import Fuse, { type Expression } from "fuse.js";

export interface SearchEntry {
  name: string;
  folder: string;
  keywords?: string;
}

const keys = [
  { name: "name", weight: 2 },
  { name: "folder", weight: 1 },
  { name: "keywords", weight: 1 },
];

// One index per list of entries: typing in a picker searches the same list again and again.
const indexes = new WeakMap<readonly SearchEntry[], Fuse<SearchEntry>>();

/** The best entries for the query, at most `limit`; all entries for a query without words. */
export function fuzzySearch<E extends SearchEntry>(entries: readonly E[], query: string, limit = 100): E[] {
  const words = query.split(/\s+/).filter(Boolean);
  if (words.length === 0) return entries.slice(0, limit);
  let fuse = indexes.get(entries) as unknown as Fuse<E> | undefined;
  if (!fuse) {
    fuse = new Fuse(entries, { keys, threshold: 0.4, ignoreLocation: true });
    indexes.set(entries, fuse as unknown as Fuse<SearchEntry>);
  }
  // Every word must match at least one of the keys.
  const expression: Expression = { $and: words.map((word) => ({ $or: keys.map((key) => ({ [key.name]: word })) })) };
  return fuse.search(expression, { limit }).map((result) => result.item);
}
