// Transcribing a file on disk inside the desktop program: the sidecar decodes
// its sound to raw 16 kHz mono samples in the speech plugin's scratch folder,
// and the plugin transcribes that file (deleting it once read).
import { Channel, invoke } from "../../../framework/page/index";
import { runFfmpegSidecar } from "../../base/ffmpeg/ffmpeg-sidecar";
import { t } from "../../i18n/index";
import type { Transcript } from "../../library/side-files";
import type { TranscribeOptions } from "./progress";

export interface TranscribeFileOptions extends TranscribeOptions {
  keepFillers?: boolean;
}

type TranscribeEvent = { type: "progress"; percent: number } | { type: "modelProgress"; downloadedBytes: number; totalBytes: number };

/** FFmpeg's arguments that decode `input`'s sound into raw samples for the plugin. */
export function decodeArgs(input: string, scratch: string): string[] {
  return [
    "-hide_banner", "-v", "error", "-y",
    "-i", input,
    "-vn", "-af", "aresample=async=1:first_pts=0",
    "-ac", "1", "-ar", "16000", "-c:a", "pcm_f32le", "-f", "f32le",
    scratch,
  ];
}

const cancelled = () => new DOMException(t("Transcription was cancelled."), "AbortError");

/** The plugin fails with its sentence as a bare string; callers read `message`. */
const asError = (error: unknown) => (typeof error === "string" ? new Error(error) : error);

export async function transcribeFile(path: string, options: TranscribeFileOptions = {}): Promise<Transcript> {
  const { signal, onProgress } = options;
  if (signal?.aborted) throw cancelled();
  const scratch = await invoke<string>("plugin:speech|transcription_scratch_path").catch((error: unknown) => {
    throw asError(error);
  });
  let decoded;
  try {
    decoded = await runFfmpegSidecar(decodeArgs(path, scratch), {
      signal,
      onProgress: (fraction) => onProgress?.({ step: "decoding", fraction: fraction ?? null }),
    });
  } catch (error) {
    // The sidecar's own word for a cancel speaks of exports.
    if (signal?.aborted) throw cancelled();
    throw error;
  }
  if (decoded.code !== 0) {
    if (decoded.stderr.includes("does not contain any stream")) throw new Error(t("This file has no sound to transcribe."));
    throw new Error(t("Couldn't read the audio: {decoded.stderr.trim()}", [decoded.stderr.trim()]));
  }

  const channel = new Channel<TranscribeEvent>();
  channel.onmessage = (event) => {
    if (event.type === "progress") onProgress?.({ step: "transcribing", fraction: event.percent / 100 });
    else {
      const total = event.totalBytes;
      onProgress?.({
        step: "downloading model",
        fraction: total > 0 ? event.downloadedBytes / total : null,
        ...(total > 0 ? { totalBytes: total } : {}),
      });
    }
  };
  const onAbort = () => void invoke("plugin:speech|cancel_transcription").catch(() => undefined);
  signal?.addEventListener("abort", onAbort, { once: true });
  try {
    onProgress?.({ step: "transcribing", fraction: 0 });
    // The language is always left to detection.
    return await invoke<Transcript>("plugin:speech|transcribe_file", {
      path: scratch,
      language: null,
      keepFillers: options.keepFillers ?? false,
      onEvent: channel,
    });
  } catch (error) {
    throw asError(error);
  } finally {
    signal?.removeEventListener("abort", onAbort);
  }
}

/** The length of a media file in seconds from FFmpeg's description of it, or null. */
export async function mediaSeconds(path: string, options: { signal?: AbortSignal } = {}): Promise<number | null> {
  // Without an output FFmpeg describes the input and exits with an error, as expected here.
  const run = await runFfmpegSidecar(["-hide_banner", "-i", path], { signal: options.signal });
  const m = /Duration: (\d+):(\d{2}):(\d{2}(?:\.\d+)?)/.exec(run.stderr);
  return m ? Number(m[1]) * 3600 + Number(m[2]) * 60 + Number(m[3]) : null;
}
