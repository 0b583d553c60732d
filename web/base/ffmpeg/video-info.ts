// A video's displayed size and frame rate, read from what FFmpeg prints about its input.
import { runFfmpegSidecar, type SidecarOptions } from "./ffmpeg-sidecar";

export interface VideoInfo {
  /** Pixels as displayed: swapped when the stream is turned by 90 or 270 degrees. */
  width: number;
  height: number;
  fps: number | null;
}

const size = /(?<!\d)(\d{2,5})x(\d{2,5})(?!\d)/;
const rate = /(\d+(?:\.\d+)?) fps/;
const baseRate = /(\d+(?:\.\d+)?) tbr/;
const streamEnd = /^\s*(Stream #|Output #|Input #)/;
const rotationOf = /rotation of (-?\d+(?:\.\d+)?)/i;
const rotateTag = /rotate\s*:\s*(-?\d+(?:\.\d+)?)/i;

export function parseVideoInfo(text: string): VideoInfo | undefined {
  const lines = text.split(/\r?\n|\r/);
  const at = lines.findIndex((line) => /Stream #.*Video:/.test(line));
  if (at < 0) return undefined;
  const line = lines[at]!;
  const found = size.exec(line);
  if (!found) return undefined;
  let width = Number(found[1]);
  let height = Number(found[2]);
  const fps = rate.exec(line)?.[1] ?? baseRate.exec(line)?.[1];

  // Rotation is told in the stream's own metadata and side data, below its line.
  const own: string[] = [];
  for (const next of lines.slice(at + 1)) {
    if (streamEnd.test(next)) break;
    own.push(next);
  }
  const block = own.join("\n");
  const degrees = rotationOf.exec(block)?.[1] ?? rotateTag.exec(block)?.[1];
  if (degrees !== undefined && Math.abs(Math.round(Number(degrees))) % 180 === 90) [width, height] = [height, width];
  return { width, height, fps: fps === undefined ? null : Number(fps) };
}

/** Reads the file's first video stream; undefined when it has none or FFmpeg can't tell. */
export async function probeVideo(path: string, options: SidecarOptions = {}): Promise<VideoInfo | undefined> {
  // FFmpeg ends with an error for want of an output; what it printed about the input is all we need.
  const run = await runFfmpegSidecar(["-hide_banner", "-i", path], options);
  return parseVideoInfo(run.stderr);
}
