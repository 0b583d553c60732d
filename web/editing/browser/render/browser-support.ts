// What this browser can render: the codecs that encode (tested once per page,
// and once per size and rate for the sizes a render asks for), the container
// they make, and why nothing works when nothing does.
import { canEncodeAudio, canEncodeVideo } from "mediabunny";
import { notHereText } from "../../../base/platform";
import { t } from "../../../i18n/index";
import { chooseBrowserFormat, renderRefusals, type BrowserFormat } from "../../player/render-plan";
import { readyAacEncoding } from "../aac-encoder";

export interface BrowserSupport {
  format: "mp4" | "webm" | null;
  video: string | null;
  audio: string | null;
  /** The canvas takes CSS filters. */
  filters: boolean;
  /** The sound codec for shared sections ("aac" or "opus" with H.264), or null. */
  sections: "aac" | "opus" | null;
  audioCodecs: string[];
  reason: string | null;
}

const VIDEO_CODECS = ["avc", "vp9", "vp8", "av1"] as const;
const AUDIO_CODECS = ["aac", "opus"] as const;
const BITRATE = 4_000_000;

const bySize = new Map<string, Promise<string[]>>();

/** The video codecs that encode at this size and rate, asked once per size and rate. */
export function videoCodecsAt(width: number, height: number, fps: number): Promise<string[]> {
  const key = `${width}x${height}@${fps}`;
  let found = bySize.get(key);
  if (!found) {
    found = (async () => {
      const out: string[] = [];
      for (const codec of VIDEO_CODECS) if (await canEncodeVideo(codec, { width, height, frameRate: fps, bitrate: BITRATE }).catch(() => false)) out.push(codec);
      return out;
    })();
    bySize.set(key, found);
  }
  return found;
}

const canFilter = () => {
  try {
    const context = new OffscreenCanvas(1, 1).getContext("2d");
    return context !== null && "filter" in context;
  } catch {
    return false;
  }
};

let support: Promise<BrowserSupport> | undefined;

export function browserSupport(): Promise<BrowserSupport> {
  support ??= (async () => {
    const none = { format: null, video: null, audio: null, filters: false, sections: null, audioCodecs: [] };
    if (typeof VideoEncoder === "undefined" || typeof AudioEncoder === "undefined" || typeof VideoDecoder === "undefined" || typeof AudioDecoder === "undefined") {
      return { ...none, reason: notHereText("render", undefined, t("it has no WebCodecs encoders")) };
    }
    if (typeof OfflineAudioContext === "undefined") return { ...none, reason: notHereText("render", undefined, t("it can't mix sound for a video")) };
    await readyAacEncoding();
    const video = await videoCodecsAt(1280, 720, 30);
    const audio: string[] = [];
    for (const codec of AUDIO_CODECS) if (await canEncodeAudio(codec, { numberOfChannels: 2, sampleRate: 48_000, bitrate: 128_000 }).catch(() => false)) audio.push(codec);
    const chosen = chooseBrowserFormat(video, audio);
    const sections = video.includes("avc") ? ((AUDIO_CODECS.find((codec) => audio.includes(codec)) ?? null) as "aac" | "opus" | null) : null;
    const reason = chosen
      ? null
      : notHereText("render", undefined, video.length > 0 ? t("it can't encode sound (AAC or Opus) for a video") : t("it can't encode video (H.264, VP9, VP8 or AV1)"));
    return { format: chosen?.container ?? null, video: chosen?.video ?? null, audio: chosen?.audio ?? null, filters: canFilter(), sections, audioCodecs: audio, reason };
  })();
  return support;
}

/**
 * The container and codecs for a render at this size and rate: the codecs that encode at that size
 * (only those in `required` when given), paired by the usual preference; the refusal when none do.
 */
export async function formatForSize(
  support: BrowserSupport,
  width: number,
  height: number,
  fps: number,
  required?: readonly string[],
): Promise<{ format: BrowserFormat } | { refusal: string }> {
  const base = support.format ? { container: support.format, video: support.video!, audio: support.audio! } : undefined;
  const refusal = renderRefusals(base, support.reason ?? undefined);
  if (refusal) return { refusal };
  const video = (await videoCodecsAt(width, height, fps)).filter((codec) => !required || required.includes(codec));
  const format = chooseBrowserFormat(video, support.audioCodecs);
  if (format) return { format };
  const cantEncode = notHereText("render", undefined, t("it can't encode video at {width} × {height}", [width, height]));
  return { refusal: t("{cantEncode} Or pick a smaller size.", [cantEncode]) };
}
