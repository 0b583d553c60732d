// Which names a listing leaves out, and the side files that travel with a
// library file.
import { TRASH } from "./paths";

/** Side-file suffixes, in the order moves, renames, trash and restore walk them. */
export const sideSuffixes = [
  ".transcript.json",
  ".fillers.json",
  ".captions.vtt",
  ".caption-check.json",
  ".skipped.json",
  ".caption-tracks.json",
  ".chapters.json",
  ".link.json",
  ".layers.zip",
] as const;

/** Marks a copy being finished or swapped in, and its backup. */
export const FINALIZING = ".finalizing";

export function isHiddenName(name: string): boolean {
  return (
    name.startsWith(".") ||
    name.endsWith(".crswap") ||
    name.includes(FINALIZING + ".") ||
    name.endsWith(".work") ||
    sideSuffixes.some((suffix) => name.endsWith(suffix))
  );
}

/** `folder` is a store path; the trash hides only at the root. */
export function isHiddenEntry(folder: string, name: string): boolean {
  return isHiddenName(name) || (folder === "" && name === TRASH);
}
