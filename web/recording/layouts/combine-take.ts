// Making one video of a take's screen and camera files with the bundled FFmpeg,
// or outside the program with the webview's own codecs.
// FFmpeg writes a hidden work copy, listed as pending work, which takes the
// video's name only once it is whole: the library never lists a growing or
// broken video, and the next start removes whatever a crash left.
import { encoderWorked, h264Encoders } from "../../base/ffmpeg/encoders";
import { runFfmpegSidecar, runFfmpegSidecarToEnd } from "../../base/ffmpeg/ffmpeg-sidecar";
import { isDesktopApp } from "../../base/platform";
import { t } from "../../i18n/index";
import type { LibraryReader } from "../../library/backend";
import { finalizingNames } from "../../library/finalize";
import { library, uniquePath } from "../../library/library";
import { joinPath } from "../../library/paths";
import { markRecordingPending, unmarkRecordingPending } from "../../library/pending-work";
import { combineArgs, describedLength, describesSound } from "./combine-args";
import type { TakeArrangement } from "./take-layouts";

export interface CombineOptions {
  onProgress?: (fraction: number | undefined) => void;
  signal?: AbortSignal;
  /** The take's length, for the progress. */
  durationSecs?: number;
}

/** Whether takes can be made into one video here: by the sidecar, or by the webview's codecs with offline sound. */
export const canCombine = () =>
  isDesktopApp() || (typeof VideoEncoder !== "undefined" && typeof VideoDecoder !== "undefined" && typeof OfflineAudioContext !== "undefined");

type Reader = Pick<LibraryReader, "size" | "read">;
/** Combines two files with the webview's codecs; answers the bytes and the extension of the container it made. */
export type BrowserCombiner = (
  screen: Reader,
  camera: Reader,
  arrangement: TakeArrangement,
  options: { onProgress?: (fraction: number) => void; signal?: AbortSignal },
) => Promise<{ bytes: Uint8Array; ext: string }>;

let browserCombiner: BrowserCombiner | undefined;

/** The shell hands over the browser's combiner, which lives with the other media work. */
export function registerBrowserCombiner(combiner: BrowserCombiner): void {
  browserCombiner = combiner;
}

/** Outside the program: both files combined in the page, written to the first free name with the container's extension. */
async function combineInBrowser(screen: string, camera: string, arrangement: TakeArrangement, folder: string, name: string, options: CombineOptions): Promise<string> {
  options.onProgress?.(0);
  const lib = library();
  const readers: LibraryReader[] = [];
  try {
    readers.push(await lib.openReader(screen));
    readers.push(await lib.openReader(camera));
    if (!browserCombiner) throw new Error(t("This browser can't encode video."));
    const { bytes, ext } = await browserCombiner(readers[0]!, readers[1]!, arrangement, {
      ...(options.onProgress ? { onProgress: options.onProgress } : {}),
      ...(options.signal ? { signal: options.signal } : {}),
    });
    await lib.mkdir(folder);
    const output = await uniquePath(joinPath(folder, `${name}.${ext}`));
    await lib.writeBlob(output, new Blob([bytes as Uint8Array<ArrayBuffer>]));
    return output;
  } finally {
    for (const reader of readers) await reader.close().catch(() => undefined);
  }
}

const abortError = () => new DOMException("Combining cancelled.", "AbortError");

/** Whether the file carries sound, and its length when it tells one. */
async function describe(file: string, signal?: AbortSignal): Promise<{ sound: boolean; lengthSecs?: number }> {
  const run = await runFfmpegSidecar(["-hide_banner", "-i", file], { signal });
  const lengthSecs = describedLength(run.stderr);
  return { sound: describesSound(run.stderr), ...(lengthSecs === undefined ? {} : { lengthSecs }) };
}

const lastLines = (stderr: string, count: number) =>
  stderr
    .split("\n")
    .map((line) => line.trim())
    .filter((line) => line !== "")
    .slice(-count)
    .join("\n");

/**
 * Combines the two library files into a new MP4 named `name` in `folder`, laid
 * out by `arrangement`; answers the new file's library path.
 */
export async function combineTake(
  screen: string,
  camera: string,
  arrangement: TakeArrangement,
  folder: string,
  name: string,
  options: CombineOptions = {},
): Promise<string> {
  if (!isDesktopApp()) return combineInBrowser(screen, camera, arrangement, folder, name, options);
  const lib = library();
  if (lib.kind !== "disk" || !lib.absolutePath) throw new Error(t("FFmpeg couldn't combine the recordings."));
  const { signal } = options;
  if (signal?.aborted) throw abortError();
  await lib.mkdir(folder);
  const wanted = joinPath(folder, `${name}.mp4`);
  const planned = await uniquePath(wanted);
  const { work } = finalizingNames(planned);
  const [screenFile, cameraFile, workFile] = await Promise.all([lib.absolutePath(screen), lib.absolutePath(camera), lib.absolutePath(work)]);
  markRecordingPending(planned);
  try {
    const [screenInput, cameraInput] = await Promise.all([describe(screenFile, signal), describe(cameraFile, signal)]);
    const lengthSecs = screenInput.lengthSecs ?? options.durationSecs;
    const candidates = await h264Encoders();
    if (candidates.length === 0) throw new Error(t("The bundled FFmpeg has no usable H.264 encoder."));
    let lines = "";
    for (const encoder of candidates) {
      const args = combineArgs({ screen: screenFile, camera: cameraFile, output: workFile, arrangement, encoder,
        screenHasSound: screenInput.sound,
        cameraHasSound: cameraInput.sound,
        ...(lengthSecs === undefined ? {} : { lengthSecs }),
      });
      const run = await runFfmpegSidecarToEnd(args, { signal, onProgress: options.onProgress, durationSecs: options.durationSecs, foreground: true });
      if (run.code === 0) {
        encoderWorked(encoder);
        // Another file may have taken the name meanwhile: the first free one now.
        const output = await uniquePath(wanted);
        await lib.rename(work, output);
        return output;
      }
      if (signal?.aborted) throw abortError();
      lines = lastLines(run.stderr, 3);
    }
    throw new Error(lines || t("FFmpeg couldn't combine the recordings."));
  } finally {
    await lib.remove(work).catch(() => undefined);
    unmarkRecordingPending(planned);
  }
}
