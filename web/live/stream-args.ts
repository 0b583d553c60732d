// The FFmpeg argument lists of a broadcast: the encoder that makes one MPEG-TS stream from a
// file, the pages' bytes or the screen feed, and one relay per RTMP or RTMPS destination.
import type { H264Candidate } from "../base/ffmpeg/player";
import { possessive, t } from "../i18n/index";
import type { TakeArrangement } from "../recording/layouts/take-layouts";

export type StreamQuality = "720p" | "1080p";

export const streamQualities: Readonly<Record<StreamQuality, { width: number; height: number; kbps: number }>> = {
  "720p": { width: 1280, height: 720, kbps: 3000 },
  "1080p": { width: 1920, height: 1080, kbps: 4500 },
};

export const streamFps = 30;
const audioKbps = 128;

export interface CaptionCue {
  start: number;
  end: number;
  text: string;
}

/** The camera laid over a screen broadcast: the take's arrangement with the camera's own size. */
export interface StreamCameraPlan extends TakeArrangement {
  cameraSize: { width: number; height: number };
}

export interface StreamInput {
  kind: "file" | "stdin" | "screen";
  path?: string;
  ahead?: boolean;
  captions?: readonly CaptionCue[];
  tall?: boolean;
  hasAudio?: boolean;
  stdinFeed?: boolean;
  camera?: { plan: StreamCameraPlan; hasAudio: boolean };
}

export interface RelayTarget {
  server: string;
  key: string;
}

export function qualitySize(quality: StreamQuality, tall: boolean): { width: number; height: number } {
  const { width, height } = streamQualities[quality];
  return tall ? { width: height, height: width } : { width, height };
}

/** Every live FFmpeg run writes warnings only and a block of progress lines each second. */
export const liveArgsPrefix: readonly string[] = ["-hide_banner", "-loglevel", "warning", "-nostats", "-progress", "pipe:2", "-stats_period", "1"];

const probe = ["-probesize", "1000000", "-analyzeduration", "1000000"];

/** A number for a filter expression: at most 6 decimals, nothing trailing. */
export function filterNumber(value: number): string {
  const rounded = Math.round(value * 1e6) / 1e6;
  return String(Object.is(rounded, -0) ? 0 : rounded);
}

const encoderOptions: Record<string, readonly string[]> = {
  videotoolbox: ["-realtime", "1", "-allow_sw", "1", "-profile:v", "high"],
  h264_videotoolbox: ["-realtime", "1", "-allow_sw", "1", "-profile:v", "high"],
  mf: ["-hw_encoding", "1", "-rate_control", "cbr", "-scenario", "live_streaming", "-profile:v", "100"],
  h264_mf: ["-hw_encoding", "1", "-rate_control", "cbr", "-scenario", "live_streaming", "-profile:v", "100"],
  "mf-default": ["-hw_encoding", "1", "-rate_control", "cbr", "-scenario", "live_streaming"],
};

function optionsFor(encoder: H264Candidate): readonly string[] {
  return encoderOptions[encoder.id] ?? encoderOptions[encoder.name] ?? encoder.args;
}

function overlayGraph(plan: StreamCameraPlan, stdinFeed: boolean): string {
  const n = filterNumber;
  const setpts = stdinFeed ? "" : "setpts=PTS-STARTPTS,";
  const { screen, camera, cameraCrop, cameraSize } = plan;
  const base = `[0:v:0]${setpts}scale=${n(screen.width)}:${n(screen.height)},setsar=1,pad=${n(plan.width)}:${n(plan.height)}:${n(screen.x)}:${n(screen.y)}:black[base]`;
  const fitCamera = stdinFeed
    ? `scale=${n(camera.width)}:${n(camera.height)}:force_original_aspect_ratio=increase,crop=${n(camera.width)}:${n(camera.height)}`
    : `crop=trunc(iw*${n(cameraCrop.width / cameraSize.width)}/2)*2:trunc(ih*${n(cameraCrop.height / cameraSize.height)}/2)*2:` +
      `iw*${n(cameraCrop.x / cameraSize.width)}:ih*${n(cameraCrop.y / cameraSize.height)},scale=${n(camera.width)}:${n(camera.height)}`;
  const cam = `${stdinFeed ? "[0:v:1]" : "[1:v:0]"}${setpts}${fitCamera},setsar=1[cam]`;
  return [base, cam, `[base][cam]overlay=${n(camera.x)}:${n(camera.y)}:eof_action=repeat`].join(";");
}

const silentSource = "anullsrc=r=48000:cl=stereo";

function soundGraph(inputs: readonly string[]): string {
  const one = inputs.length === 1;
  const parts = inputs.map((input, i) => `[${input}]aresample=48000:async=1[${one ? "a" : `a${i}`}]`);
  if (!one) parts.push(`${inputs.map((_, i) => `[a${i}]`).join("")}amix=inputs=${inputs.length}:duration=longest:normalize=0[a]`);
  return parts.join(";");
}

export function buildEncoderArgs(input: StreamInput, quality: StreamQuality, encoder: H264Candidate): string[] {
  const { width, height } = qualitySize(quality, input.kind !== "file" && input.tall === true);
  const rate = streamQualities[quality].kbps;
  const args = [...liveArgsPrefix, ...(encoder.init ?? [])];
  const camera = input.kind === "screen" ? input.camera : undefined;
  if (input.kind === "stdin") args.push(...probe, "-i", "pipe:0");
  else if (input.kind === "screen" && input.stdinFeed) args.push(...probe, "-f", "matroska", "-i", "pipe:0");
  else if (input.kind === "screen") {
    args.push(...probe, "-listen", "1", "-f", "matroska", "-i", "{screen}");
    if (camera) args.push(...probe, "-i", "pipe:0");
  } else args.push(...(input.ahead ? [] : ["-re"]), "-i", input.path ?? "");

  const upload = encoder.upload?.length ? `,${encoder.upload.join(",")}` : "";
  const chain =
    `scale=${width}:${height}:force_original_aspect_ratio=decrease,pad=${width}:${height}:(ow-iw)/2:(oh-ih)/2,` +
    `setsar=1,fps=${streamFps},format=yuv420p${upload}[v]`;
  const video = camera ? `${overlayGraph(camera.plan, input.stdinFeed === true)},${chain}` : `[0:v:0]${chain}`;

  if (input.kind === "file") {
    args.push("-filter_complex", video, "-map", "[v]", "-map", "0:a:0?", "-af", "aresample=48000:async=1");
  } else {
    const sounds: string[] = [];
    if (input.hasAudio) sounds.push("0:a:0");
    if (input.kind === "screen" && camera?.hasAudio && !input.stdinFeed) sounds.push("1:a:0");
    if (sounds.length === 0) {
      // Silence as an input of its own: this FFmpeg's -shortest never ends a silent source that
      // sits inside the filter graph, so the encoder would make silence forever once the picture
      // ends. As an input mapped directly, it ends with the picture.
      const silence = camera && !input.stdinFeed ? 2 : 1;
      args.push("-f", "lavfi", "-i", silentSource, "-filter_complex", video, "-map", "[v]", "-map", `${silence}:a:0`, "-shortest");
    } else {
      args.push("-filter_complex", `${video};${soundGraph(sounds)}`, "-map", "[v]", "-map", "[a]");
    }
  }
  args.push(
    "-c:v",
    encoder.name,
    ...optionsFor(encoder),
    "-b:v",
    `${rate}k`,
    "-maxrate",
    `${rate}k`,
    "-bufsize",
    `${2 * rate}k`,
    "-g",
    "60",
    "-force_key_frames",
    "expr:gte(t,n_forced*2)",
    "-c:a",
    "aac",
    "-b:a",
    `${audioKbps}k`,
    "-ac",
    "2",
    "-f",
    "mpegts",
    "-muxdelay",
    "0",
    "-flush_packets",
    "1",
    "pipe:1",
  );
  return args;
}

/** Where a destination's stream goes: the server URL, and the key as its last part when there is one. */
export function streamUrl(target: RelayTarget): string {
  const server = target.server.trim();
  const key = target.key.trim();
  return key === "" ? server : `${server.replace(/\/+$/, "")}/${key}`;
}

export function buildRelayArgs(target: RelayTarget): string[] {
  const url = streamUrl(target);
  return [
    ...liveArgsPrefix,
    "-probesize",
    "5000000",
    "-analyzeduration",
    "2100000",
    "-f",
    "mpegts",
    "-i",
    "pipe:0",
    "-map",
    "0",
    "-c",
    "copy",
    "-f",
    "flv",
    "-flvflags",
    "no_duration_filesize",
    "-rw_timeout",
    "15000000",
    ...(/^rtmps:/i.test(url) ? ["-tls_verify", "1"] : []),
    url,
  ];
}

/** Megabits a second to upload for `destinations` copies of the stream, with room to spare. */
export function uploadEstimate(quality: StreamQuality, destinations: number): number {
  return Math.ceil(((streamQualities[quality].kbps + audioKbps) / 1000) * destinations * 1.5 * 10) / 10;
}

export interface ErrorDestination {
  name: string;
  presetName: string;
  key: string;
  server?: string;
}

const errorRules: readonly { words: readonly string[]; sentence: (whose: string, where: string) => string }[] = [
  {
    words: ["Failed to resolve hostname", "nodename nor servname", "Name or service not known", "No such host"],
    sentence: (whose) => t("Couldn't find {whose} server. Check the internet connection and the server URL.", [whose]),
  },
  { words: ["Connection refused"], sentence: (whose) => t("{whose} server refused the connection. Check the server URL.", [whose]) },
  {
    words: ["Unable to negotiate TLS", "-9807", "-9808", "certificate"],
    sentence: (whose) => t("Couldn't verify the security certificate of {whose} server, so nothing was sent.", [whose]),
  },
  {
    words: ["timed out", "Operation timed out", "ETIMEDOUT"],
    sentence: (_, where) => t("The connection to {where} timed out.", [where]),
  },
  {
    words: ["Error opening output"],
    sentence: (_, where) => t("{where} didn't accept the stream. Check the stream key, and the checklist for {where}.", [where, where]),
  },
  {
    words: ["Broken pipe", "Connection reset", "IO Error", "Input/output error", "End of file"],
    sentence: (_, where) => t("The connection to {where} dropped.", [where]),
  },
];

/**
 * A relay's last messages as one sentence for the user, the stream key never shown. A line that
 * begins with the destination's own URL is this FFmpeg's way of saying the output didn't open.
 */
export function describeStreamError(text: string, destination: ErrorDestination): string {
  const key = destination.key.trim();
  const url = destination.server !== undefined ? streamUrl({ server: destination.server, key: destination.key }) : "";
  const opening = url !== "" && text.split("\n").some((line) => line.trim().startsWith(`${url}: `));
  const masked = key === "" ? text : text.split(key).join("•••");
  const where = destination.name.trim() !== "" ? destination.name : destination.presetName;
  const whose = possessive(where);
  const lower = masked.toLowerCase();
  const has = (words: readonly string[]) => words.some((word) => lower.includes(word.toLowerCase()));
  for (const rule of errorRules) {
    if (has(rule.words) || (opening && rule.words.includes("Error opening output"))) return rule.sentence(whose, where);
  }
  const line = masked
    .split("\n")
    .map((l) => l.trim().replace(/^\[[^\]]*\]\s*/, ""))
    .find((l) => l !== "");
  if (line === undefined) return t("The stream to {where} stopped.", [where]);
  return `${where}: ${line}`;
}
