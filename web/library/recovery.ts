// Start-up repair of work an earlier run left unfinished: recordings that were
// still being written or finished, and takes whose files were still hidden.
import { isInApp } from "../../framework/page/index";
import type { LibraryBackend } from "./backend";
import { finalizeRecording, finalizingNames } from "./finalize";
import { library, uniquePath } from "./library";
import { isLibraryPath, isPlainName } from "./library-paths";
import { isPendingTake, pendingRecordings, pendingTakes, RECORDINGS_KEY, recordingThisRun, takeIdentity, takeThisRun, TAKES_KEY, updateList } from "./pending-work";
import { baseName, joinPath, parentPath } from "./paths";
import { renameWithSideFiles } from "./side-moves";

export interface RecoveryOptions {
  lib?: LibraryBackend;
  /** Finishes a recording again; the FFmpeg remux by default. */
  finalize?: (path: string) => Promise<void>;
}

/**
 * Brings one listed recording back to a whole file: a swap that got as far as
 * moving the work copy in only leaves its original to delete; a swap that moved
 * the file aside and stopped gets the original back. A work copy is always
 * half-made and goes. What remains is finished again. Answers whether anything
 * of the recording was there.
 */
async function recoverRecording(lib: LibraryBackend, path: string, finalize: (path: string) => Promise<void>): Promise<boolean> {
  const { work, original } = finalizingNames(path);
  const [hasFile, hasWork, hasOriginal] = await Promise.all([lib.exists(path), lib.exists(work), lib.exists(original)]);
  let swapDone = false;
  if (hasOriginal && hasFile) {
    await lib.remove(original);
    swapDone = true;
  } else if (hasOriginal) {
    await lib.rename(original, path);
  }
  if (hasWork) await lib.remove(work);
  if ((hasFile || hasOriginal) && !swapDone) await finalize(path);
  return hasFile || hasWork || hasOriginal;
}

/**
 * Repairs the recordings an earlier run listed as unfinished and answers how
 * many were found. A recording whose repair fails stays listed for the next
 * start; entries that name no library path are dropped.
 */
export async function recoverPendingRecordings(options: RecoveryOptions = {}): Promise<number> {
  if (!isInApp()) return 0;
  const lib = options.lib ?? library();
  const finalize = options.finalize ?? ((path: string) => finalizeRecording(path, lib));
  const done = new Set<unknown>();
  let count = 0;
  for (const path of pendingRecordings()) {
    if (!isLibraryPath(path)) {
      done.add(path);
      continue;
    }
    if (recordingThisRun(path)) continue;
    try {
      if (await recoverRecording(lib, path, finalize)) count++;
      done.add(path);
    } catch (error) {
      console.warn("Couldn't recover " + path + ".", error);
    }
  }
  updateList(RECORDINGS_KEY, (list) => list.filter((entry) => !done.has(entry)));
  return count;
}

/** Moves a hidden file to the first free name without its leading dots, side files along. */
export async function revealFile(lib: LibraryBackend, path: string): Promise<string> {
  const target = await uniquePath(joinPath(parentPath(path), baseName(path).replace(/^\.+/, "")), { lib });
  await renameWithSideFiles(lib, path, target);
  return target;
}

const numberSuffixes = ["", " (2)", " (3)", " (4)", " (5)", " (6)", " (7)", " (8)", " (9)"];
const takeExtensions = ["webm", "mp4"];

/** Makes visible the files of takes an earlier run left hidden; answers how many. */
export async function revealTakes(options: Pick<RecoveryOptions, "lib"> = {}): Promise<number> {
  const lib = options.lib ?? library();
  const done = new Set<string>();
  let count = 0;
  for (const entry of pendingTakes()) {
    if (!isPendingTake(entry) || takeThisRun(entry)) continue;
    const id = takeIdentity(entry);
    done.add(id);
    if (entry.dir !== "" && !isLibraryPath(entry.dir)) continue;
    try {
      for (const name of entry.names) {
        // Only hidden names of files in that folder; anything else isn't a take's.
        if (!name.startsWith(".") || !isPlainName(name)) continue;
        for (const suffix of numberSuffixes) {
          for (const ext of takeExtensions) {
            const file = joinPath(entry.dir, `${name}${suffix}.${ext}`);
            if (await lib.exists(file)) {
              await revealFile(lib, file);
              count++;
            }
          }
        }
      }
    } catch (error) {
      console.warn("Couldn't show the recordings in " + entry.dir + ".", error);
    }
  }
  updateList(TAKES_KEY, (list) => list.filter((entry) => !(isPendingTake(entry) && done.has(takeIdentity(entry)))));
  return count;
}
