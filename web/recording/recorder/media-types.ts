// What a recording type such as "video/webm;codecs=vp8,opus" asks of our
// recorder: its container and the codec of each kind of track.
import type { AudioCodec, VideoCodec } from "mediabunny";

export interface RecordingType {
  container: "webm" | "mp4";
  /** Null for a sound-only type. */
  video: VideoCodec | null;
  audio: AudioCodec;
}

const videoCodecs: Record<string, VideoCodec> = { vp8: "vp8", vp9: "vp9", av1: "av1", avc1: "avc", h264: "avc", avc: "avc" };
const audioCodecs: Record<string, AudioCodec> = { opus: "opus", vorbis: "vorbis", mp4a: "aac", aac: "aac" };

/** The container and codecs of a type, or null when our recorder can't write it. */
export function parseRecordingType(type: string): RecordingType | null {
  const [essence = "", ...params] = type.toLowerCase().split(";").map((part) => part.trim());
  const match = /^(video|audio)\/(webm|mp4)$/.exec(essence);
  if (!match) return null;
  const soundOnly = match[1] === "audio";
  const container = match[2] as "webm" | "mp4";
  const codecsParam = params.find((param) => param.startsWith("codecs="));
  const names = codecsParam ? codecsParam.slice(7).replace(/"/g, "").split(",").map((name) => name.trim().split(".")[0]!) : [];
  let video: VideoCodec | null = null;
  let audio: AudioCodec | null = null;
  for (const name of names) {
    if (videoCodecs[name] && !soundOnly && video === null) video = videoCodecs[name];
    else if (audioCodecs[name] && audio === null) audio = audioCodecs[name];
    else return null;
  }
  if (container === "webm") {
    if (video === "avc" || audio === "aac") return null;
    return { container, video: soundOnly ? null : (video ?? "vp8"), audio: audio ?? "opus" };
  }
  if (audio === "vorbis") return null;
  return { container, video: soundOnly ? null : (video ?? "avc"), audio: audio ?? "aac" };
}
