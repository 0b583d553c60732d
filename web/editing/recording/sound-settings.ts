// A recording's sound, speed and picture settings as FFmpeg filter chains, and
// the loudness measurement that evens out its level.
import { t } from "../../i18n/index";
import { editGraph, secondsText } from "./cut-args";
import type { Span } from "./spans";

export type NoiseLevel = "off" | "light" | "medium" | "strong";

export interface SoundSettings {
  loudness: boolean;
  noise: NoiseLevel;
  voice: "off" | "rumble" | "clearer";
  bass: "less" | "off" | "more";
  treble: "less" | "off" | "more";
  speed: number;
  pitch: number;
}

export const defaultSound = (): SoundSettings => ({ loudness: false, noise: "off", voice: "off", bass: "off", treble: "off", speed: 1, pitch: 0 });

/** Stored settings made safe: speed within 0.25–4 to the hundredth, pitch whole semitones within ±12. */
export function normaliseSound(settings: SoundSettings): SoundSettings {
  const speed = Math.round(Math.min(4, Math.max(0.25, Number(settings.speed) || 1)) * 100) / 100;
  const pitch = Math.min(12, Math.max(-12, Math.round(Number(settings.pitch) || 0)));
  return { ...settings, speed, pitch };
}

export const speedChanged = (speed: number): boolean => Math.abs(speed - 1) > 0.000001;

export interface LoudnessMeasurement {
  i: number;
  tp: number;
  lra: number;
  thresh: number;
  offset: number;
}

const HUM = [50, 60, 100, 120, 150, 180];
const FFT_NOISE: Record<Exclude<NoiseLevel, "off">, string> = { light: "nr=10:nf=-45", medium: "nr=18:nf=-40", strong: "nr=24:nf=-35" };
const MODEL_MIX: Record<Exclude<NoiseLevel, "off">, number> = { light: 0.6, medium: 1, strong: 1 };
export const NOISE_MODEL = "cb.rnnn";
const LOUDNORM_LAYOUTS = "aformat=channel_layouts=mono|stereo|2.1|quad|5.0|5.1|7.1";
const n = secondsText;

export function atempoChain(factor: number): string[] {
  if (!(factor > 0)) throw new Error(t("A speed must be more than 0."));
  const out: string[] = [];
  let f = factor;
  while (f < 0.499999999) {
    out.push("atempo=0.5");
    f *= 2;
  }
  while (f > 2.000000001) {
    out.push("atempo=2");
    f /= 2;
  }
  if (Math.abs(f - 1) > 1e-9) out.push(`atempo=${n(f)}`);
  return out;
}

export type LoudnessMode = undefined | "measure" | LoudnessMeasurement;

export function soundFilter(settings: SoundSettings, rate = 48_000, mode: LoudnessMode = undefined, model = false): string {
  const r = rate || 48_000;
  const parts: string[] = [];
  if (settings.voice !== "off") {
    parts.push("highpass=f=80");
    for (const f of HUM) parts.push(`bandreject=f=${f}:width_type=h:width=3`);
  }
  if (settings.noise !== "off") {
    parts.push("aresample=48000");
    let delay: number;
    if (model) {
      const mix = MODEL_MIX[settings.noise];
      parts.push(`arnndn=m=${NOISE_MODEL}${mix < 1 ? `:mix=${n(mix)}` : ""}`);
      delay = 480;
      if (settings.noise === "strong") {
        parts.push("afftdn=nr=12:nf=-50");
        delay += 1200;
      }
    } else {
      parts.push(`afftdn=${FFT_NOISE[settings.noise]}`);
      delay = 1200;
    }
    parts.push(`atrim=start_sample=${delay}`, `asetpts=PTS-${delay}/48000/TB`, `apad=pad_len=${delay}`);
    if (r !== 48_000) parts.push(`aresample=${r}`);
  }
  if (settings.voice === "clearer") parts.push("equalizer=f=250:t=q:w=1:g=-2", "equalizer=f=3000:t=q:w=1:g=4");
  const gains = { bass: { less: -6, more: 5 }, treble: { less: -6, more: 4 } } as const;
  for (const band of ["bass", "treble"] as const) {
    const setting = settings[band];
    if (setting !== "off") parts.push(`${band}=g=${gains[band][setting]}`);
  }
  if (settings.voice === "clearer") parts.push("acompressor=threshold=-21dB:ratio=3:attack=10:release=150:makeup=2");
  let q = 1;
  if (settings.pitch !== 0) {
    q = 2 ** (settings.pitch / 12);
    parts.push(`asetrate=${Math.round(r * q)}`, `aresample=${r}`);
  }
  parts.push(...atempoChain(settings.speed / q));
  if (settings.loudness && mode !== undefined) {
    let loudnorm = "loudnorm=I=-16:TP=-1.5:LRA=11";
    if (mode === "measure") loudnorm += ":print_format=json";
    else {
      loudnorm += `:measured_I=${n(mode.i)}:measured_TP=${n(mode.tp)}:measured_LRA=${n(mode.lra)}:measured_thresh=${n(mode.thresh)}:offset=${n(mode.offset)}:linear=true`;
    }
    // This FFmpeg can't choose a channel layout after loudnorm on its own (mono sound fails
    // to negotiate); a list of the usual layouts lets it keep the input's.
    parts.push(loudnorm, `aresample=${r}`, LOUDNORM_LAYOUTS);
  }
  return parts.join(",");
}

/** The first pass's measurement from FFmpeg's error output, or null. */
export function parseLoudness(output: string): LoudnessMeasurement | null {
  const at = output.lastIndexOf('"input_i"');
  if (at < 0) return null;
  const open = output.lastIndexOf("{", at);
  const close = output.indexOf("}", at);
  if (open < 0 || close < 0) return null;
  let data: Record<string, unknown>;
  try {
    data = JSON.parse(output.slice(open, close + 1)) as Record<string, unknown>;
  } catch {
    return null;
  }
  const value = (key: string) => Number(data[key]);
  const measured = { i: value("input_i"), tp: value("input_tp"), lra: value("input_lra"), thresh: value("input_thresh"), offset: value("target_offset") };
  if (!Object.values(measured).every(Number.isFinite) || measured.i < -70) return null;
  return measured;
}

/**
 * The gain in dB that reaches −16 LUFS without a limiter, or null when peaks or
 * range forbid it. A range of exactly 0 (a steady tone) is evened out
 * dynamically by the sidecar's filter too, so it is no plain gain either.
 */
export function linearGain(m: LoudnessMeasurement): number | null {
  const gain = -16 - m.i;
  return m.tp + gain <= -1.5 && m.lra <= 11 && m.lra > 0 ? gain : null;
}

export function measureArgs(options: { input: string; keep: readonly Span[]; soundFilter: string; seek?: number }): string[] {
  const graph = [...editGraph(options.keep, [], false, true), `[a]${options.soundFilter}[asound]`];
  return [
    "-hide_banner",
    ...((options.seek ?? 0) > 0 ? ["-ss", n(options.seek!)] : []),
    "-i",
    options.input,
    "-filter_complex",
    graph.join(";"),
    "-map",
    "[asound]",
    "-f",
    "null",
    "-",
  ];
}

export interface PictureSettings {
  turns: number;
  mirrored: boolean;
  crop?: { top: number; right: number; bottom: number; left: number };
  adjust: { brightness: number; contrast: number; saturation: number; warmth?: number };
}

export const defaultPicture = (): PictureSettings => ({ turns: 0, mirrored: false, adjust: { brightness: 0, contrast: 0, saturation: 0 } });

const pictureChanged = (p: PictureSettings) =>
  (p.turns % 4 !== 0 || p.mirrored || !!p.crop || p.adjust.brightness !== 0 || p.adjust.contrast !== 0 || p.adjust.saturation !== 0);

export function pictureFilters(p: PictureSettings): string[] {
  if (!pictureChanged(p)) return [];
  const out: string[] = [];
  const turns = ((p.turns % 4) + 4) % 4;
  if (turns === 1) out.push("transpose=clock");
  if (turns === 2) out.push("hflip", "vflip");
  if (turns === 3) out.push("transpose=cclock");
  if (p.mirrored) out.push("hflip");
  const crop = p.crop ?? { top: 0, right: 0, bottom: 0, left: 0 };
  const W = Math.max(0, 1 - crop.left - crop.right);
  const H = Math.max(0, 1 - crop.top - crop.bottom);
  out.push(
    `crop=w='max(2,min(2*trunc(iw/2),2*round(iw*${n(W)}/2)))':h='max(2,min(2*trunc(ih/2),2*round(ih*${n(H)}/2)))':x='round(iw*${n(crop.left)})':y='round(ih*${n(crop.top)})'`,
  );
  const { brightness, contrast, saturation } = p.adjust;
  if (brightness || contrast || saturation) {
    out.push("format=gbrp");
    if (brightness || contrast) {
      const B = 2 ** (brightness / 100);
      const C = 1 + contrast / 100;
      const e = `'clip((min(255,val*${n(B)})-127.5)*${n(C)}+127.5+0.5,0,255)'`;
      out.push(`lutrgb=r=${e}:g=${e}:b=${e}`);
    }
    if (saturation) {
      const S = 1 + saturation / 100;
      const m = [0.213 + 0.787 * S, 0.715 - 0.715 * S, 0.072 - 0.072 * S, 0.213 - 0.213 * S, 0.715 + 0.285 * S, 0.072 - 0.072 * S, 0.213 - 0.213 * S, 0.715 - 0.715 * S, 0.072 + 0.928 * S];
      const names = ["rr", "rg", "rb", "gr", "gg", "gb", "br", "bg", "bb"];
      out.push(`colorchannelmixer=${names.map((name, i) => `${name}=${n(m[i]!)}`).join(":")}`);
    }
    out.push("format=yuv420p");
  }
  return out;
}

export const speedLabel = (speed: number): string => `${Number(speed.toFixed(2))}×`;

export function pitchLabel(pitch: number): string {
  if (pitch === 0) return t("As recorded");
  const size = Math.abs(pitch);
  const sign = pitch > 0 ? "+" : "−";
  return size === 1 ? t("{sign}{size} semitone", [sign, size]) : t("{sign}{size} semitones", [sign, size]);
}

export function soundSummary(s: SoundSettings): string[] {
  const words: string[] = [];
  if (s.loudness) words.push(t("loudness evened out"));
  if (s.noise !== "off") words.push(s.noise === "strong" ? t("much less noise") : t("less noise"));
  if (s.voice === "clearer") words.push(t("clearer voice"));
  else if (s.voice === "rumble") words.push(t("rumble and hum cut"));
  if (s.bass !== "off") words.push(s.bass === "less" ? t("less bass") : t("more bass"));
  if (s.treble !== "off") words.push(s.treble === "less" ? t("less treble") : t("more treble"));
  if (speedChanged(s.speed)) words.push(t("{speed} speed", [speedLabel(s.speed)]));
  if (s.pitch !== 0) words.push(t("pitch {pitch}", [pitchLabel(s.pitch)]));
  return words;
}

export function pictureSummary(p: PictureSettings): string[] {
  const words: string[] = [];
  const turns = ((p.turns % 4) + 4) % 4;
  if (turns === 2) words.push(t("turned upside down"));
  else if (turns !== 0) words.push(t("turned"));
  if (p.mirrored) words.push(t("flipped"));
  if (p.crop) words.push(t("cropped"));
  if (p.adjust.brightness || p.adjust.contrast || p.adjust.saturation) words.push(t("colors adjusted"));
  return words;
}

export interface PreviewSoundRequest {
  input: string;
  output: string;
  seek?: number;
  keep: readonly Span[];
  mutes: readonly Span[];
  soundFilter: string;
  sampleRate: number;
  channels: number;
}

/** A stretch of the changed sound rendered as raw 32-bit float samples. */
export function previewSoundArgs(r: PreviewSoundRequest): string[] {
  const graph = editGraph(r.keep, r.mutes, false, true);
  if (r.soundFilter) graph.push(`[a]${r.soundFilter}[asound]`);
  return [
    "-hide_banner",
    "-y",
    ...((r.seek ?? 0) > 0 ? ["-ss", n(r.seek!)] : []),
    "-i",
    r.input,
    "-filter_complex",
    graph.join(";"),
    "-map",
    r.soundFilter ? "[asound]" : "[a]",
    "-ac",
    String(r.channels),
    "-ar",
    String(r.sampleRate),
    "-c:a",
    "pcm_f32le",
    "-f",
    "f32le",
    r.output,
  ];
}
