// The FFmpeg argument list that turns a take's two files into one video: the
// screen padded onto the canvas, the camera's crop scaled into its rectangle on
// top, and the sounds of both mixed.
import { encoderInitArgs, encoderUploadSuffix, videoEncodeArgs, type H264Candidate } from "../../base/ffmpeg/player";
import type { TakeArrangement } from "./take-layouts";

export interface CombineInputs {
  screen: string;
  camera: string;
  output: string;
  /** The unfitted arrangement: the canvas and rectangles in output pixels. */
  arrangement: TakeArrangement;
  encoder: H264Candidate;
  screenHasSound: boolean;
  cameraHasSound: boolean;
  /**
   * The screen's length in seconds, when known. The padded sound never ends, and this
   * FFmpeg's "-shortest" does not stop a filter graph's endless output: with sound the
   * output is also cut at this length, so the run ends.
   */
  lengthSecs?: number;
}

/** A crop fraction with at most six decimals and no trailing zeros. */
const fraction = (value: number) => String(Number(value.toFixed(6)));

/** A stream line of "-i" output that carries sound: "Stream #0:1(und): Audio: aac …". */
const soundStream = /Stream #\d+:\d+.*: Audio:/;

const durationLine = /^\s*Duration: (\d+):(\d{2}):(\d{2}(?:\.\d+)?)/m;

/** The length in seconds of FFmpeg's description of an input, or undefined when it tells none. */
export function describedLength(stderr: string): number | undefined {
  const found = durationLine.exec(stderr);
  return found ? Number(found[1]) * 3600 + Number(found[2]) * 60 + Number(found[3]) : undefined;
}

/** Whether FFmpeg's description of an input (its standard error) lists a sound stream. */
export const describesSound = (stderr: string) => stderr.split("\n").some((line) => soundStream.test(line));

export function combineGraph(inputs: Omit<CombineInputs, "screen" | "camera" | "output">): string {
  const { arrangement: a, encoder } = inputs;
  const s = a.screen;
  const c = a.camera;
  const k = a.cameraCrop;
  const graph = [
    `[0:v]setpts=PTS-STARTPTS,scale=${s.width}:${s.height},setsar=1,pad=${a.width}:${a.height}:${s.x}:${s.y}:black,fps=30[base]`,
    `[1:v]setpts=PTS-STARTPTS,crop=trunc(iw*${fraction(k.width)}/2)*2:trunc(ih*${fraction(k.height)}/2)*2:iw*${fraction(k.x)}:ih*${fraction(k.y)},scale=${c.width}:${c.height},setsar=1,fps=30[cam]`,
    `[base][cam]overlay=${c.x}:${c.y}:eof_action=repeat,format=yuv420p${encoderUploadSuffix(encoder)}[v]`,
  ];
  const sounds: string[] = [];
  if (inputs.screenHasSound) sounds.push(`[0:a]asetpts=PTS-STARTPTS[a${sounds.length}]`);
  if (inputs.cameraHasSound) sounds.push(`[1:a]asetpts=PTS-STARTPTS[a${sounds.length}]`);
  graph.push(...sounds);
  if (sounds.length === 2) graph.push("[a0][a1]amix=inputs=2:duration=longest:normalize=0,apad[a]");
  else if (sounds.length === 1) graph.push("[a0]apad[a]");
  return graph.join(";");
}

export function combineArgs(inputs: CombineInputs): string[] {
  const sound = inputs.screenHasSound || inputs.cameraHasSound;
  return [
    "-hide_banner",
    "-y",
    ...encoderInitArgs(inputs.encoder),
    "-i",
    inputs.screen,
    "-i",
    inputs.camera,
    "-filter_complex",
    combineGraph(inputs),
    "-map",
    "[v]",
    ...(sound ? ["-map", "[a]", "-c:a", "aac", "-b:a", "192k"] : []),
    ...videoEncodeArgs(inputs.encoder),
    "-b:v",
    "8M",
    "-shortest",
    ...(sound && inputs.lengthSecs !== undefined && inputs.lengthSecs > 0 ? ["-t", String(Number(inputs.lengthSecs.toFixed(3)))] : []),
    "-movflags",
    "+faststart",
    inputs.output,
  ];
}
