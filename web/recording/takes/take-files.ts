// A take's two files from the moment they are hidden until the user decides
// how to keep them: as two visible files, or in the trash. While undecided
// they are listed in "takes.pending", so a quit program's take is shown again
// at the next start.
import { library, uniquePath } from "../../library/library";
import { libraryStore } from "../../library/library-store";
import { baseName, extensionOf, joinPath, parentPath } from "../../library/paths";
import { isPendingTake, markTakePending, pendingTakes, unmarkTakePending } from "../../library/pending-work";
import { revealFile } from "../../library/recovery";
import { renameWithSideFiles } from "../../library/side-moves";
import { TAKE_FILE } from "../../library/tree/build-tree";
import { takeFileNames } from "../recording-names";

export interface Take {
  /** Library paths of the two files. */
  screen: string;
  camera: string;
  durationMs: number;
  name: string;
  /** The take folder, for a take read from its "take.json". */
  dir?: string;
}

const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

/** Whether `file` is `name`, optionally followed by " (n)", then the extension `ext` (any when absent), ignoring case when asked. */
function isNumberedName(file: string, name: string, ext?: string, ignoreCase = false): boolean {
  const extension = ext === undefined ? "[^./]+" : escapeRegExp(ext);
  return new RegExp(`^${escapeRegExp(name)}( \\(\\d+\\))?\\.${extension}$`, ignoreCase ? "i" : "").test(file);
}

/** The hidden names of a take's files under `base`, listed as pending until the take is decided. */
export function hideTakeNames(folder: string, base: string): { screen: string; camera: string } {
  const names = takeFileNames(base);
  markTakePending({ dir: joinPath(folder), names: [names.screen, names.camera] });
  return names;
}

/** Drops the pending entries of the files' folder that name any of these files. */
function resolveFiles(paths: readonly string[]): void {
  for (const entry of pendingTakes()) {
    if (!isPendingTake(entry)) continue;
    const named = paths.some((path) => joinPath(parentPath(path)) === joinPath(entry.dir) && entry.names.some((name) => isNumberedName(baseName(path), name)));
    if (named) unmarkTakePending(entry);
  }
}

/** The take is decided: its files no longer need showing at the next start. */
export function resolveTake(take: Pick<Take, "screen" | "camera">): void {
  resolveFiles([take.screen, take.camera]);
}

const isHidden = (path: string) => baseName(path).startsWith(".");

/** Shows one file of a take on its own (the take is then over); answers its visible path. */
export async function revealTakeFile(path: string): Promise<string> {
  const shown = isHidden(path) ? await revealFile(library(), path) : path;
  resolveFiles([path]);
  await libraryStore.changed();
  return shown;
}

/** Keeps the take as two visible files named after `name` in `folder`; answers their paths. */
export async function keepTakeAsFiles(take: Take, folder: string, name: string): Promise<{ screen: string; camera: string }> {
  const lib = library();
  const target = joinPath(folder);
  await lib.mkdir(target);
  const place = async (path: string, wanted: string): Promise<string> => {
    const ext = extensionOf(path);
    if (joinPath(parentPath(path)) === target && isNumberedName(baseName(path), wanted, ext, true)) return path;
    const to = await uniquePath(joinPath(target, ext ? `${wanted}.${ext}` : wanted), { lib });
    await renameWithSideFiles(lib, path, to);
    return to;
  };
  const screen = await place(take.screen, `${name} - Screen`);
  const camera = await place(take.camera, `${name} - Camera`);
  if (take.dir) {
    const left = await lib.list(take.dir).catch(() => null);
    if (left && left.every((entry) => entry.name === TAKE_FILE)) {
      await lib.remove(joinPath(take.dir, TAKE_FILE));
      await lib.removeEmptyFolder(take.dir);
    }
  }
  resolveTake(take);
  await libraryStore.changed();
  return { screen, camera };
}

/** Puts the take in the trash: its folder as a whole, or each of its files still there. */
export async function discardTake(take: Take): Promise<void> {
  const lib = library();
  if (take.dir) await libraryStore.trash(take.dir);
  else {
    for (const path of [take.screen, take.camera]) {
      if (!(await lib.exists(path))) continue;
      // The trash takes visible items only.
      await libraryStore.trash(isHidden(path) ? await revealFile(lib, path) : path);
    }
  }
  resolveTake(take);
  await libraryStore.changed();
}
