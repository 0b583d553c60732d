// Videos with keyframes far apart seek slowly and go black while the player
// catches up: the check that finds them, and the repair that encodes the
// picture again with a keyframe every 2 s.
import { t } from "../../i18n/index";
import { finalizingNames } from "../../library/finalize";
import { library } from "../../library/library";
import { libraryStore } from "../../library/library-store";
import { extensionOf } from "../../library/paths";
import { markRecordingPending, unmarkRecordingPending } from "../../library/pending-work";
import { availableEncoders, encoderWorked, h264Encoders } from "../../base/ffmpeg/encoders";
import { runFfmpegSidecar, runFfmpegSidecarToEnd, type SidecarOptions } from "../../base/ffmpeg/ffmpeg-sidecar";
import { encoderInitArgs, encoderUploadSuffix, videoEncodeArgs, type H264Candidate } from "../../base/ffmpeg/player";

export interface KeyframeGap {
  /** Seconds between keyframes on average. */
  gap: number;
  duration: number;
}

/** A gap above this is reported. */
export const SLOW_GAP = 10;
const SHORTEST = 20;

const VPX_ARGS = ["-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8", "-crf", "10", "-g", "60", "-force_key_frames", "expr:gte(t,n_forced*2)"];

/** The keyframe count and duration from the output of a keyframes-only decode. */
export function parseKeyframeRun(text: string): { keyframes: number; duration: number } | null {
  const frames = [...text.matchAll(/frame=\s*(\d+)/g)].at(-1)?.[1];
  const time = /Duration: (\d+):(\d+):(\d+(?:\.\d+)?)/.exec(text);
  if (frames === undefined || !time) return null;
  return { keyframes: Number(frames), duration: Number(time[1]) * 3600 + Number(time[2]) * 60 + Number(time[3]) };
}

/** The average keyframe gap of a library video, or null for short videos and formats not checked. */
export async function keyframeGap(path: string, options: Pick<SidecarOptions, "signal"> = {}): Promise<KeyframeGap | null> {
  const ext = extensionOf(path);
  const checked = ["mp4", "m4v", "mov", "mkv"].includes(ext) || (ext === "webm" && (await availableEncoders()).has("libvpx"));
  if (!checked) return null;
  const input = await library().absolutePath!(path);
  const run = await runFfmpegSidecar(
    ["-hide_banner", "-nostdin", "-skip_frame", "nokey", "-i", input, "-map", "0:v:0", "-an", "-sn", "-fps_mode", "passthrough", "-f", "null", "-"],
    options,
  );
  const found = run.code === 0 ? parseKeyframeRun(run.stderr) : null;
  if (!found || found.duration < SHORTEST) return null;
  return { gap: found.duration / Math.max(1, found.keyframes), duration: found.duration };
}

export interface KeyframeOptions extends Pick<SidecarOptions, "signal" | "onProgress"> {
  /** Runs after the new file is whole and before it takes the old one's place. */
  beforeSwap?: () => Promise<void> | void;
  duration?: number;
}

/** Encodes the picture of a library video again in place, a keyframe every 2 s. */
export async function addKeyframes(path: string, options: KeyframeOptions = {}): Promise<void> {
  const lib = library();
  const ext = extensionOf(path);
  const webm = ext === "webm";
  const candidates: (H264Candidate | null)[] = webm ? [null] : await h264Encoders();
  if (webm && !(await availableEncoders()).has("libvpx")) candidates.length = 0;
  if (candidates.length === 0) throw new Error(t("There's no video encoder here."));
  const { work } = finalizingNames(path);
  const input = await lib.absolutePath!(path);
  const output = await lib.absolutePath!(work);
  markRecordingPending(path);
  try {
    let lastError = "";
    for (const candidate of candidates) {
      const upload = candidate ? encoderUploadSuffix(candidate).slice(1) : "";
      const args = [
        "-hide_banner", "-nostdin", "-y",
        ...(candidate ? encoderInitArgs(candidate) : []),
        "-i", input, "-map", "0", "-c", "copy",
        ...(upload ? ["-vf", upload] : []),
        ...(candidate ? videoEncodeArgs(candidate) : VPX_ARGS),
        "-b:v", "8M",
        ...(webm || ext === "mkv" ? [] : ["-movflags", "+faststart"]),
        output,
      ];
      const result = await runFfmpegSidecarToEnd(args, { signal: options.signal, onProgress: options.onProgress, ...(options.duration ? { durationSecs: options.duration } : {}) });
      if (result.code === 0) {
        if (candidate) encoderWorked(candidate);
        await options.beforeSwap?.();
        await libraryStore.swapIn(path, work);
        return;
      }
      lastError = result.stderr.trim();
    }
    throw new Error(lastError || t("FFmpeg couldn't re-encode the video."));
  } finally {
    await lib.remove(work).catch(() => undefined);
    unmarkRecordingPending(path);
  }
}

/** "under a minute", "about a minute" or "about {min} minutes". */
export function aboutTime(seconds: number): string {
  if (seconds < 60) return t("under a minute");
  const minutes = Math.round(seconds / 60);
  return minutes <= 1 ? t("about a minute") : t("about {min} minutes", [minutes]);
}

export const slowSeekNotice = (duration: number) =>
  t(
    "Skipping around in this video is slow, and the video goes black while it catches up. Velmora can fix this by saving the video again, which takes {about(slow.duration / 2)}.",
    [aboutTime(duration / 2)],
  );
