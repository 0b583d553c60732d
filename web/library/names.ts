// Which names a listing leaves out, the side files that travel with a library
// file, and the rules a name typed by the user must pass.
import { t } from "../i18n/index";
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

const forbiddenCharacters = /[/\\:*?"<>|]/;

/**
 * The message of the first rule the name breaks, or undefined. A name that
 * listings would hide is refused too: the item would vanish from view, and a
 * name such as "talk.mp4.captions.vtt" would take over another file's side file.
 */
export function nameProblem(name: string): string | undefined {
  const trimmed = name.trim();
  if (trimmed === "") return t("Name can't be empty.");
  if (trimmed === "." || trimmed === "..") return t("That name is reserved.");
  if (forbiddenCharacters.test(trimmed)) return t('Names can\'t contain / \\ : * ? " < > |');
  if (trimmed.startsWith(".")) return t("Names can't start with a dot.");
  if (isHiddenName(trimmed)) return t("That name would hide the item in the library.");
  return undefined;
}
