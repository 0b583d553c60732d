// Finishing a recording in place: FFmpeg copies its streams into a work copy
// beside it (with the index at the front for MP4), which then takes the file's
// place. The file is never rewritten where it lies: it is moved aside as the
// kept original until the work copy holds its name. Recovery at the next start
// understands every state this leaves behind.
import { runFfmpegSidecar } from "../editing/ffmpeg/ffmpeg-sidecar";
import { isDesktopApp } from "../app/platform";
import type { LibraryBackend } from "./backend";
import { library } from "./library";
import { baseName, extensionOf, joinPath, parentPath } from "./paths";

/** The work copy <name>.finalizing.<ext> and the kept original beside it. */
export function finalizingNames(path: string): { work: string; original: string } {
  const work = joinPath(parentPath(path), `${baseName(path)}.finalizing.${extensionOf(path)}`);
  return { work, original: work + ".original" };
}

/** Remuxes the recording in place (desktop app only). Never fails: a failure keeps the file as recorded. */
export async function finalizeRecording(path: string, lib: LibraryBackend = library()): Promise<void> {
  if (!isDesktopApp() || lib.kind !== "disk" || !lib.absolutePath) return;
  const { work, original } = finalizingNames(path);
  try {
    const args = ["-hide_banner", "-v", "error", "-y", "-i", await lib.absolutePath(path), "-map", "0", "-c", "copy"];
    if (extensionOf(path) === "mp4") args.push("-movflags", "+faststart");
    args.push(await lib.absolutePath(work));
    const run = await runFfmpegSidecar(args);
    if (run.code !== 0) throw new Error(run.stderr.trim());
    await lib.rename(path, original);
    try {
      await lib.rename(work, path);
    } catch (error) {
      await lib.rename(original, path);
      throw error;
    }
    await lib.remove(original);
  } catch (error) {
    await lib.remove(work).catch(() => undefined);
    console.warn(`Couldn't finish the recording ${path}.`, error);
  }
}
