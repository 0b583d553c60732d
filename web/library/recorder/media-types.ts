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

/** Rates each sound codec's encoder takes; an absent list takes any rate. */
const codecRates: Partial<Record<AudioCodec, readonly number[]>> = {
  opus: [8000, 12000, 16000, 24000, 48000],
  aac: [8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000],
};

/** The rate a codec is fed at when the microphone's own rate doesn't suit it. */
const fallbackRate: Partial<Record<AudioCodec, number>> = { opus: 48000, aac: 48000 };

/**
 * How the microphone's sound must change before the encoder takes it: a rate the codec accepts
 * (an unknown rate is resampled too, since the graph that reads it may pick any) and at most
 * two channels. Undefined when it goes in as it is.
 */
export function soundTransform(codec: AudioCodec, sound: { sampleRate?: number; channelCount?: number }): { sampleRate?: number; numberOfChannels?: number } | undefined {
  const rates = codecRates[codec];
  // WebKitGTK reports 0 for a rate it doesn't know.
  const rate = sound.sampleRate && sound.sampleRate > 0 ? sound.sampleRate : undefined;
  const sampleRate = rates && (rate === undefined || !rates.includes(rate)) ? fallbackRate[codec] : undefined;
  const numberOfChannels = sound.channelCount !== undefined && sound.channelCount > 2 ? 2 : undefined;
  if (sampleRate === undefined && numberOfChannels === undefined) return undefined;
  return { ...(sampleRate !== undefined ? { sampleRate } : {}), ...(numberOfChannels !== undefined ? { numberOfChannels } : {}) };
}
