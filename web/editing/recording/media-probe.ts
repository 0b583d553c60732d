// What a media file holds, read from FFmpeg's description of its input.
import { runFfmpegSidecar, type SidecarOptions } from "../../base/ffmpeg/ffmpeg-sidecar";

export interface MediaProbe {
  hasVideo: boolean;
  hasAudio: boolean;
  /** The sound's sample rate; 48,000 when not shown. */
  sampleRate: number;
  /** 1 for mono sound, else 2. */
  channels: number;
  /** Seconds, when FFmpeg tells. */
  duration?: number;
  /** The video's frame rate, when FFmpeg tells. */
  fps?: number;
}

export function parseMediaProbe(text: string, soundOnly = false): MediaProbe {
  const lines = text.split(/\r?\n/);
  const videoLine = lines.find((line) => line.includes(": Video:") && !line.includes("attached pic"));
  const video = videoLine !== undefined;
  const fps = videoLine ? /(\d+(?:\.\d+)?) fps/.exec(videoLine)?.[1] : undefined;
  const audioLine = lines.find((line) => line.includes(": Audio:"));
  const rate = audioLine ? /(\d+) Hz/.exec(audioLine)?.[1] : undefined;
  const time = /Duration: (\d+):(\d+):(\d+(?:\.\d+)?)/.exec(text);
  return {
    hasVideo: video && !soundOnly,
    hasAudio: audioLine !== undefined,
    sampleRate: rate ? Number(rate) : 48_000,
    channels: audioLine && /\bmono\b/.test(audioLine) ? 1 : 2,
    ...(fps && Number(fps) > 0 ? { fps: Number(fps) } : {}),
    ...(time ? { duration: Number(time[1]) * 3600 + Number(time[2]) * 60 + Number(time[3]) } : {}),
  };
}

export async function probeMedia(input: string, soundOnly = false, options: SidecarOptions = {}): Promise<MediaProbe> {
  // FFmpeg ends with an error for want of an output; what it printed about the input is all we need.
  const run = await runFfmpegSidecar(["-hide_banner", "-i", input], options);
  return parseMediaProbe(run.stderr, soundOnly);
}
