// Rewriting a library file in place: FFmpeg writes a work copy beside it
// (<name>.finalizing.<ext>), which then takes the file's place. The file is
// never rewritten where it lies: it is moved aside as the kept original until
// the work copy holds its name. While this runs the path is listed in
// "recordings.pending", so recovery at the next start understands every state
// a crash leaves behind.
import { runFfmpegSidecar, type SidecarOptions } from "../base/ffmpeg/ffmpeg-sidecar";
import { isDesktopApp } from "../base/platform";
import { t } from "../i18n/index";
import type { LibraryBackend } from "./backend";
import { library } from "./library";
import { baseName, extensionOf, joinPath, parentPath } from "./paths";
import { markRecordingPending, pendingRecordings, unmarkRecordingPending } from "./pending-work";

/** The work copy <name>.finalizing.<ext> and the kept original beside it. */
export function finalizingNames(path: string): { work: string; original: string } {
  const work = joinPath(parentPath(path), `${baseName(path)}.finalizing.${extensionOf(path)}`);
  return { work, original: work + ".original" };
}

export interface RewriteOptions extends Pick<SidecarOptions, "signal" | "onProgress"> {
  lib?: LibraryBackend;
}

/**
 * Runs FFmpeg with the argument list `argsFor` makes from the file's and the
 * work copy's absolute paths, then swaps the work copy in. Fails with FFmpeg's
 * error output (or the failing step's error), leaving the file as it was and
 * no work copy behind.
 */
export async function rewriteInPlace(
  path: string,
  argsFor: (input: string, output: string) => string[],
  options: RewriteOptions = {},
): Promise<void> {
  const lib = options.lib ?? library();
  if (lib.kind !== "disk" || !lib.absolutePath) throw new Error(t("Library files have no disk path on web."));
  const { work, original } = finalizingNames(path);
  // A recording being written is listed already, and its writer unlists it when done.
  const listedHere = !pendingRecordings().includes(path);
  if (listedHere) markRecordingPending(path);
  try {
    const args = argsFor(await lib.absolutePath(path), await lib.absolutePath(work));
    const run = await runFfmpegSidecar(args, { signal: options.signal, onProgress: options.onProgress });
    if (run.code !== 0) throw new Error(run.stderr.trim() || `FFmpeg exited with ${String(run.code)}.`);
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
    throw error;
  } finally {
    if (listedHere) unmarkRecordingPending(path);
  }
}

/** Remuxes the recording in place (desktop app only). Never fails: a failure keeps the file as recorded. */
export async function finalizeRecording(path: string, lib: LibraryBackend = library()): Promise<void> {
  if (!isDesktopApp() || lib.kind !== "disk" || !lib.absolutePath) return;
  try {
    await rewriteInPlace(
      path,
      (input, output) => [
        "-hide_banner", "-v", "error", "-y", "-i", input, "-map", "0", "-c", "copy",
        ...(extensionOf(path) === "mp4" ? ["-movflags", "+faststart"] : []),
        output,
      ],
      { lib },
    );
  } catch (error) {
    console.warn(`Couldn't finish the recording ${path}.`, error);
  }
}
