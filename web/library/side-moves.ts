// A library file travels with its side files: whatever moves the file moves
// each side file that exists along to the same new name, suffix by suffix.
import type { LibraryBackend } from "./backend";
import { sideSuffixes } from "./hidden";

export async function moveSideFiles(lib: LibraryBackend, from: string, to: string): Promise<void> {
  for (const suffix of sideSuffixes) if (await lib.exists(from + suffix)) await lib.rename(from + suffix, to + suffix);
}

/** Renames the item, then its side files. The target's folder must exist. */
export async function renameWithSideFiles(lib: LibraryBackend, from: string, to: string): Promise<void> {
  await lib.rename(from, to);
  await moveSideFiles(lib, from, to);
}
