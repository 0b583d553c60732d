// The small filter texts a section is made of: tempo, volume and opacity over
// time, keyframed sizes and positions, and an item's look.
import { baseBox, ease } from "../project/keyframes";
import type { Box, Item, Look } from "../project/model";
import { dec, safeColor, secs } from "./numbers";

/** The atempo filters that play sound at `speed` (each atempo takes 0.5 to 2). */
export function tempoChain(speed: number): string[] {
  const out: string[] = [];
  let s = speed;
  if (!(s > 0)) return out;
  while (s < 0.499999999) {
    out.push("atempo=0.5");
    s *= 2;
  }
  while (s > 2.000000001) {
    out.push("atempo=2");
    s /= 2;
  }
  if (Math.abs(s - 1) > 0.000000001) out.push(`atempo=${dec(s, 6)}`);
  return out;
}

/** Picture speed, nothing at 1. */
export const pictureSpeed = (speed: number): string[] => (speed === 1 ? [] : [`setpts=(PTS-STARTPTS)/${dec(speed, 6)}`]);

/** Points {at, value} read linearly as a nested if(lt(t,…)) expression; times in microseconds from 0. */
export function linearExpression(points: readonly { at: number; value: number }[]): string {
  const last = points[points.length - 1]!;
  let text = dec(last.value, 4);
  for (let i = points.length - 1; i > 0; i--) {
    const a = points[i - 1]!;
    const b = points[i]!;
    const span = (b.at - a.at) / 1_000_000;
    const since = a.at < 0 ? `t+${secs(-a.at)}` : `t-${secs(a.at)}`;
    const step = span > 0 ? `${dec(a.value, 4)}+(${dec(b.value - a.value, 4)})*clip((${since})/${dec(span, 6)},0,1)` : dec(b.value, 4);
    text = `if(lt(t,${secs(b.at)}),${step},${text})`;
  }
  return text;
}

/**
 * The volume of an item over the time of its sound, which starts `shift` after the item does
 * (later for an audio offset or a cut start): at the item's start its volume, then its changes.
 * Every point moves with the shift, the first one too, so a ramp keeps its slope.
 */
export function volumeExpression(item: Item, shift = 0): string {
  const points = [{ at: 0, value: item.volume ?? 1 }, ...(item.volumeChanges ?? []).map((c) => ({ at: c.at, value: c.volume }))];
  return linearExpression(points.map((p) => ({ ...p, at: p.at - shift })));
}

interface Segment {
  from: number;
  to: number;
  a: number;
  b: number;
}

/** The item's opacity over its own time as straight segments, smooth ones cut in eighths. */
function opacitySegments(item: Item): Segment[] {
  const keys = item.keyframes ?? [];
  const segments: Segment[] = [];
  let at = 0;
  let value = item.opacity ?? 1;
  for (const key of keys) {
    const next = key.opacity ?? value;
    const pieces = key.ease === "linear" || next === value ? 1 : 8;
    for (let i = 0; i < pieces; i++) {
      const t0 = at + ((key.at - at) * i) / pieces;
      const t1 = at + ((key.at - at) * (i + 1)) / pieces;
      const v = (k: number) => value + (next - value) * (pieces === 1 ? k : ease(k, key.ease));
      segments.push({ from: t0, to: t1, a: v(i / pieces), b: v((i + 1) / pieces) });
    }
    at = key.at;
    value = next;
  }
  segments.push({ from: at, to: Math.max(at, item.duration), a: value, b: value });
  return segments.filter((s) => s.to > s.from);
}

/**
 * An item whose opacity changes, as filters on its placed picture (`offset` is where
 * the item starts in the section): a constant part by the alpha mixer, a falling or
 * rising part by an alpha fade on top of the higher value, each switched on for its time.
 */
export function opacityFilters(item: Item, offset: number): string[] {
  type Part = { from: number; to: number } & ({ mix: number } | { fade: "in" | "out"; st: number; d: number });
  const parts: Part[] = [];
  for (const s of opacitySegments(item)) {
    const from = s.from + offset;
    const to = s.to + offset;
    const upper = Math.max(s.a, s.b);
    const lower = Math.min(s.a, s.b);
    if (upper < 1 - 1e-9) parts.push({ mix: Math.max(0, upper), from, to });
    if (upper - lower < 1e-9 || upper <= 0) continue;
    const d = (to - from) / (1 - lower / upper);
    parts.push(s.a > s.b ? { fade: "out", st: from, d, from, to } : { fade: "in", st: to - d, d, from, to });
  }
  const earliest = Math.min(0, ...parts.map((p) => ("st" in p ? p.st : 0)));
  const shift = earliest < 0 ? Math.ceil(-earliest / 1_000_000) * 1_000_000 : 0;
  const at = (us: number) => secs(us + shift);
  const filters = parts.map((p) => {
    const body = "mix" in p ? `colorchannelmixer=aa=${dec(p.mix, 4)}` : `fade=t=${p.fade}:st=${at(p.st)}:d=${secs(p.d)}:alpha=1`;
    return `${body}:enable='gte(t,${at(p.from)})*lt(t,${at(p.to)})'`;
  });
  return shift ? [`setpts=PTS+${secs(shift)}/TB`, ...filters, `setpts=PTS-${secs(shift)}/TB`] : filters;
}

/** A keyframed value of the item's box over section time (the item starting at `offset`). */
export function keyframeExpression(item: Item, offset: number, pick: (box: Box) => number): string {
  const keys = item.keyframes ?? [];
  const values = [pick(baseBox(item)), ...keys.map((k) => pick(k.box))];
  const times = [0, ...keys.map((k) => k.at)].map((t) => t + offset);
  let text = dec(values[values.length - 1]!, 4);
  for (let i = keys.length; i > 0; i--) {
    const span = (times[i]! - times[i - 1]!) / 1_000_000;
    const c = `clip((t-${secs(times[i - 1]!)})/${dec(span || 0.000001, 6)},0,1)`;
    const s = keys[i - 1]!.ease === "linear" ? c : `(${c})*(${c})*(3-2*(${c}))`;
    text = `if(lt(t,${secs(times[i]!)}),${dec(values[i - 1]!, 4)}+(${dec(values[i]! - values[i - 1]!, 4)})*${s},${text})`;
  }
  return text;
}

/** Whether a look changes the picture's colours or detail (the vignette is drawn apart). */
export const hasEffects = (look: Look | undefined): boolean =>
  !!look && (!!look.pixelate || blurSigma(look, 1000) >= 0.3 || !!look.key || hasAdjust(look));

const hasAdjust = (look: Look) => !!look.adjust && Object.values(look.adjust).some((v) => typeof v === "number" && v !== 0);
const blurSigma = (look: Look, short: number) => ((look.blur ?? 0) / 100) * 0.04 * short;

/** The cell of a pixelated picture, in pixels of its short side `short`. */
export const pixelCell = (pixelate: number, short: number): number => Math.round(Math.max(2, short * (0.01 + (0.09 * pixelate) / 100)));

/** The look's effect filters for a picture w × h. */
export function lookFilters(look: Look | undefined, width: number, height: number): string[] {
  if (!look) return [];
  const short = Math.min(width, height);
  const out: string[] = [];
  if (look.pixelate) {
    const n = pixelCell(look.pixelate, short);
    out.push(`pixelize=w=${n}:h=${n}`);
  }
  const sigma = blurSigma(look, short);
  if (sigma >= 0.3) out.push(`gblur=sigma=${dec(sigma, 2)}:steps=3:planes=7`);
  if (look.key) {
    const strength = look.key.strength;
    const color = safeColor(look.key.color, "#00ff00").slice(1, 7);
    out.push(
      "scale=out_color_matrix=bt601:out_range=full",
      "format=yuva444p",
      `chromakey=color=0x${color}:similarity=${dec(0.02 + (0.28 * strength) / 100)}:blend=${dec(0.04 + (0.06 * strength) / 100)}`,
      "scale=in_color_matrix=bt601:in_range=full",
    );
  }
  if (look.adjust && hasAdjust(look)) {
    const { brightness = 0, contrast = 0, saturation = 0, warmth = 0 } = look.adjust;
    const gamma = dec(2 ** (-brightness / 100), 6);
    const k = dec(1 + contrast / 100, 6);
    const curve = (gain: number) => `'clip(((pow(min(255,val*${dec(gain, 6)})/255,${gamma})-0.5)*${k}+0.5)*255+0.5,0,255)'`;
    out.push(`lutrgb=r=${curve(1 + (0.15 * warmth) / 100)}:g=${curve(1)}:b=${curve(1 - (0.15 * warmth) / 100)}`);
    if (saturation !== 0) {
      const s = 1 + saturation / 100;
      const L = [0.2126, 0.7152, 0.0722];
      const m: string[] = [];
      for (let i = 0; i < 3; i++) for (let j = 0; j < 3; j++) m.push(dec(L[j]! * (1 - s) + (i === j ? s : 0)));
      const names = ["rr", "rg", "rb", "gr", "gg", "gb", "br", "bg", "bb"];
      out.push(`colorchannelmixer=${m.map((v, i) => `${names[i]}=${v}`).join(":")}`);
    }
  }
  return out.length ? ["format=gbrap", ...out, "format=gbrap"] : [];
}
