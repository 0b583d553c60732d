// Containers by file extension, and the names of codecs in messages.
import { AdtsOutputFormat, MkvOutputFormat, MovOutputFormat, Mp4OutputFormat, OggOutputFormat, WavOutputFormat, WebMOutputFormat, type OutputFormat } from "mediabunny";

/** The container for an extension; none when the browser can't write it. */
export function outputFormatFor(ext: string): OutputFormat | undefined {
  switch (ext.toLowerCase()) {
    case "mp4":
    case "m4v":
    case "m4a":
      return new Mp4OutputFormat({ fastStart: "in-memory" });
    case "mov":
      return new MovOutputFormat({ fastStart: "in-memory" });
    case "mkv":
      return new MkvOutputFormat();
    case "webm":
      return new WebMOutputFormat();
    case "ogg":
    case "oga":
    case "opus":
      return new OggOutputFormat();
    case "wav":
      return new WavOutputFormat();
    case "aac":
      return new AdtsOutputFormat();
    default:
      return undefined;
  }
}

export const VIDEO_PREFERENCE = ["avc", "vp9", "vp8", "av1"] as const;
export const SOUND_PREFERENCE = ["aac", "opus"] as const;

/** The preferred codecs first, then whatever else the container takes. */
export function inPreference<T extends string>(preferred: readonly T[], allowed: readonly T[]): T[] {
  return [...preferred.filter((codec) => allowed.includes(codec)), ...allowed.filter((codec) => !preferred.includes(codec))];
}

const NAMES: Record<string, string> = {
  avc: "H.264",
  hevc: "HEVC (H.265)",
  vp8: "VP8",
  vp9: "VP9",
  av1: "AV1",
  prores: "ProRes",
  aac: "AAC",
  opus: "Opus",
  mp3: "MP3",
  vorbis: "Vorbis",
  flac: "FLAC",
  ac3: "Dolby Digital (AC-3)",
  eac3: "Dolby Digital Plus (E-AC-3)",
  dts: "DTS",
};

export const codecName = (codec: string): string => NAMES[codec] ?? codec.toUpperCase();
