// Ready-made conversions: any video to H.264/AAC MP4, any sound to AAC M4A.
import { invoke } from "../../../framework/page/index";
import { h264Encoders, encoderWorked } from "./encoders";
import { startFfmpegSidecar, type SidecarOptions, type SidecarResult } from "./ffmpeg-sidecar";
import { t } from "../../i18n/index";
import { encoderInitArgs, encoderUploadSuffix, videoEncodeArgs } from "./player";

export interface Mp4Options extends SidecarOptions {
  /** Scales to this height, keeping the shape. */
  height?: number;
  fps?: number;
  videoKbps?: number;
  audioKbps?: number;
  /** An FFmpeg metadata file whose chapters the MP4 takes. */
  chapters?: string;
}

const failed = () => new Error(t("FFmpeg export failed."));

export async function transcodeVideoToMp4(input: string, output: string, options: Mp4Options = {}): Promise<void> {
  const candidates = await h264Encoders();
  if (candidates.length === 0) throw new Error(t("The bundled FFmpeg has no usable H.264 encoder."));
  const { height, fps, videoKbps, audioKbps, chapters } = options;
  const scaling = [height === undefined ? "" : `scale=-2:${height}`, fps === undefined ? "" : `fps=${fps}`].filter(Boolean);
  const job = new OutputWatch(output);

  let lastError = "";
  for (const candidate of candidates) {
    // The upload filters alone when there is neither scaling nor a rate.
    const filter = (scaling.join(",") + encoderUploadSuffix(candidate)).replace(/^,/, "");
    const args = [
      "-y",
      ...encoderInitArgs(candidate),
      "-i",
      input,
      ...(chapters === undefined ? [] : ["-i", chapters, "-map_chapters", "1"]),
      ...(filter === "" ? [] : ["-vf", filter]),
      ...videoEncodeArgs(candidate),
      "-b:v",
      videoKbps === undefined ? "8M" : `${videoKbps}k`,
      "-c:a",
      "aac",
      "-b:a",
      audioKbps === undefined ? "192k" : `${audioKbps}k`,
      "-c:s",
      "mov_text",
      "-movflags",
      "+faststart",
      output,
    ];
    // A cancel ends the whole job: no other candidate is tried.
    const run = await job.run(args, options);
    if (run.code === 0) {
      encoderWorked(candidate);
      return;
    }
    lastError = run.stderr;
  }
  throw lastError === "" ? failed() : new Error(lastError);
}

export async function transcodeAudioToM4a(input: string, output: string, options: SidecarOptions = {}): Promise<void> {
  const args = ["-y", "-i", input, "-vn", "-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart", "-f", "mp4", output];
  const run = await new OutputWatch(output).run(args, options);
  if (run.code !== 0) throw run.stderr === "" ? failed() : new Error(run.stderr);
}

/**
 * Runs the jobs that write one output file. When the caller cancels after a job has
 * started, the call settles only once the process is gone and its partial file removed.
 * A job that fails on its own leaves its file: that is the caller's to judge.
 */
class OutputWatch {
  private started = false;

  constructor(private readonly output: string) {}

  async run(args: string[], options: SidecarOptions): Promise<SidecarResult> {
    const cancelledBefore = options.signal?.aborted ?? false;
    const run = startFfmpegSidecar(args, options);
    if (!cancelledBefore) this.started = true;
    try {
      return await run.result;
    } catch (error) {
      if (options.signal?.aborted && this.started) {
        await run.ended;
        await invoke("plugin:fs|remove", { path: this.output }).catch(() => undefined);
      }
      throw error;
    }
  }
}
