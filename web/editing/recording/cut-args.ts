// The FFmpeg argument lists that render a recording's edit: the filter graph
// that keeps spans and fades mutes, and the outputs for each kind of file.
import { t } from "../../i18n/index";
import { encoderInitArgs, encoderUploadSuffix, videoEncodeArgs, type H264Candidate } from "../../base/ffmpeg/player";
import { SPAN_SLACK, type Span } from "./spans";

/** Seconds as FFmpeg arguments take them: up to six decimals, no trailing zeros. */
export function secondsText(value: number): string {
  const text = (Math.round(value * 1e6) / 1e6).toFixed(6).replace(/\.?0+$/, "");
  return text === "-0" || text === "" ? "0" : text;
}

interface AudioPiece {
  start: number;
  end: number;
  fade?: "in" | "out";
}

/** The sound of the kept spans in pieces: each mute becomes a fade out to silence and a short fade back in. */
export function audioPieces(keep: readonly Span[], mutes: readonly Span[]): AudioPiece[] {
  const pieces: AudioPiece[] = [];
  for (const span of keep) {
    let at = span.start;
    for (const mute of mutes) {
      const s = Math.max(mute.start, span.start);
      const e = Math.min(mute.end, span.end);
      if (e - s < SPAN_SLACK) continue;
      const f = Math.min(SPAN_SLACK, (e - s) / 2);
      if (s > at) pieces.push({ start: at, end: s });
      pieces.push({ start: s, end: e - f, fade: "out" }, { start: e - f, end: e, fade: "in" });
      at = e;
    }
    if (span.end > at) pieces.push({ start: at, end: span.end });
  }
  return pieces;
}

/** The filter chains of an edit, to be joined by ";": "[v]" and "[a]" hold the results. */
export function editGraph(keep: readonly Span[], mutes: readonly Span[], video: boolean, audio: boolean): string[] {
  const bounds = (span: { start: number; end: number }) => `start=${secondsText(span.start)}:end=${secondsText(span.end)}`;
  const chains: string[] = [];
  const pieces = audio ? audioPieces(keep, mutes) : [];
  const faded = pieces.some((piece) => piece.fade);
  if (video) chains.push(`[0:v]split=${keep.length}${keep.map((_, r) => `[vs${r}]`).join("")}`);
  if (audio) {
    const count = faded ? pieces.length : keep.length;
    chains.push(`[0:a]asplit=${count}${Array.from({ length: count }, (_, i) => `[as${i}]`).join("")}`);
  }
  if (video) keep.forEach((span, r) => chains.push(`[vs${r}]trim=${bounds(span)},setpts=PTS-STARTPTS[v${r}]`));
  if (audio && !faded) {
    keep.forEach((span, r) => chains.push(`[as${r}]atrim=${bounds(span)},asetpts=PTS-STARTPTS[a${r}]`));
    const labels = keep.map((_, r) => `${video ? `[v${r}]` : ""}[a${r}]`).join("");
    chains.push(`${labels}concat=n=${keep.length}:v=${video ? 1 : 0}:a=1${video ? "[v]" : ""}[a]`);
  } else if (audio) {
    pieces.forEach((piece, i) => {
      const length = piece.end - piece.start;
      const fade = piece.fade ? `,afade=t=${piece.fade}:d=${secondsText(piece.fade === "in" ? length : Math.min(SPAN_SLACK, length))}` : "";
      chains.push(`[as${i}]atrim=${bounds(piece)},asetpts=PTS-STARTPTS${fade}[a${i}]`);
    });
    chains.push(`${pieces.map((_, i) => `[a${i}]`).join("")}concat=n=${pieces.length}:v=0:a=1[a]`);
    if (video) chains.push(`${keep.map((_, r) => `[v${r}]`).join("")}concat=n=${keep.length}:v=1:a=0[v]`);
  } else if (video) {
    chains.push(`${keep.map((_, r) => `[v${r}]`).join("")}concat=n=${keep.length}:v=1:a=0[v]`);
  }
  return chains;
}

export interface CutRequest {
  input: string;
  output: string;
  extension: string;
  keep: readonly Span[];
  mutes: readonly Span[];
  hasVideo: boolean;
  hasAudio: boolean;
  encoder?: H264Candidate | { name: "libvpx"; args: readonly string[] };
  copyVideo: boolean;
  /** The audio encoders this FFmpeg has. */
  audioEncoders: ReadonlySet<string>;
  soundFilter?: string;
  pictureFilters?: readonly string[];
  speed?: number;
}

const VIDEO_EXTENSIONS = ["mp4", "mov", "m4v", "mkv", "webm"];

function opusArgs(encoders: ReadonlySet<string>, message: string): string[] {
  const name = ["libopus", "opus"].find((candidate) => encoders.has(candidate));
  if (!name) throw new Error(message);
  return ["-c:a", name, ...(name === "opus" ? ["-strict", "-2"] : []), "-b:a", "128k", "-ar", "48000"];
}

export function cutArgs(request: CutRequest): string[] {
  const { keep, hasVideo, hasAudio } = request;
  if (keep.length === 0) throw new Error(t("Nothing would be left."));
  if (!hasVideo && !hasAudio) throw new Error(t("There's no video or audio to cut."));
  const ext = request.extension.toLowerCase();
  const speed = request.speed ?? 1;
  const speedChange = hasVideo && Math.abs(speed - 1) > 0.000001;
  const pictureFilters = request.pictureFilters ?? [];
  const copy = hasVideo && request.copyVideo && !speedChange && pictureFilters.length === 0;
  const renderVideo = hasVideo && !copy;
  const graph = editGraph(keep, request.mutes, renderVideo, hasAudio);
  let videoLabel = "[v]";
  let audioLabel = "[a]";
  const encoder = request.encoder;
  if (renderVideo) {
    if (speedChange) {
      graph.push(`${videoLabel}setpts=PTS/${secondsText(speed)}[vspeed]`);
      videoLabel = "[vspeed]";
    }
    if (pictureFilters.length) {
      graph.push(`${videoLabel}${pictureFilters.join(",")}[vpicture]`);
      videoLabel = "[vpicture]";
    }
    const upload = encoder && "id" in encoder ? encoderUploadSuffix(encoder) : "";
    if (upload) {
      graph.push(`${videoLabel}${upload.slice(1)}[vgpu]`);
      videoLabel = "[vgpu]";
    }
  }
  if (hasAudio && request.soundFilter) {
    graph.push(`${audioLabel}${request.soundFilter}[asound]`);
    audioLabel = "[asound]";
  }
  const outputs: string[] = [];
  if (hasVideo) {
    if (!VIDEO_EXTENSIONS.includes(ext)) throw new Error(t("Video can't be cut into a .{ext} file here.", [ext]));
    if (copy) outputs.push("-map", "0:v:0", "-c:v", "copy");
    else {
      if (!encoder) throw new Error(t("There's no video encoder to cut with."));
      const encodeArgs = "id" in encoder ? videoEncodeArgs(encoder) : ["-c:v", encoder.name, ...encoder.args, "-g", "60", "-force_key_frames", "expr:gte(t,n_forced*2)"];
      outputs.push("-map", videoLabel, ...encodeArgs, "-b:v", "8M");
    }
    if (hasAudio) {
      outputs.push("-map", audioLabel);
      if (ext === "webm") outputs.push(...opusArgs(request.audioEncoders, t("There's no Opus encoder for WebM audio.")));
      else outputs.push("-c:a", "aac", "-b:a", "192k");
    }
    if (ext !== "webm" && ext !== "mkv") outputs.push("-movflags", "+faststart");
  } else {
    outputs.push("-map", audioLabel, ...audioOnlyOutput(ext, request.audioEncoders));
  }
  const init = renderVideo && encoder && "id" in encoder ? encoderInitArgs(encoder) : [];
  return ["-hide_banner", "-y", ...init, "-i", request.input, "-filter_complex", graph.join(";"), ...outputs, request.output];
}

function audioOnlyOutput(ext: string, encoders: ReadonlySet<string>): string[] {
  const aac = ["-c:a", "aac", "-b:a", "192k"];
  switch (ext) {
    case "m4a":
    case "mp4":
    case "m4v":
      return [...aac, "-f", "mp4"];
    case "mov":
      return [...aac, "-f", "mov"];
    case "mkv":
      return [...aac, "-f", "matroska"];
    case "aac":
      return [...aac, "-f", "adts"];
    case "wav":
      return ["-c:a", "pcm_s16le"];
    case "flac":
      return ["-c:a", "flac", "-f", "flac"];
    case "mp3":
      return ["-c:a", "libmp3lame", "-q:a", "2", "-f", "mp3"];
    case "webm":
    case "ogg":
    case "oga":
    case "opus":
      return [...opusArgs(encoders, t("This copy of the app can't write .{ext} files.", [ext])), "-f", ext === "webm" ? "webm" : "ogg"];
    default:
      throw new Error(t("This copy of the app can't write .{ext} files.", [ext]));
  }
}

/** Graphs above this many bytes go to FFmpeg in a file: one argument may hold at most 128 KiB on Linux. */
export const GRAPH_ARGUMENT_LIMIT = 32 * 1024;

/**
 * The argument list with a long filter graph moved into a work file: the list
 * to run, and the file to write first (none when the graph is short).
 */
export function graphThroughFile(args: readonly string[], scriptPath: string): { args: string[]; script?: { path: string; text: string } } {
  const at = args.indexOf("-filter_complex");
  const graph = at >= 0 ? args[at + 1] : undefined;
  if (graph === undefined || new TextEncoder().encode(graph).length <= GRAPH_ARGUMENT_LIMIT) return { args: [...args] };
  const out = [...args];
  out.splice(at, 2, "-filter_complex_script", scriptPath);
  return { args: out, script: { path: scriptPath, text: graph } };
}
