// Smudge, blur, dodge and burn: each dab changes the layer's own pixels under the
// tip, mixing colours premultiplied so see-through pixels don't darken their neighbours.
import type { RetouchTool } from "./dabs";
import type { Tip } from "./tip";

/** A rectangle of a layer's RGBA pixels (not premultiplied), at (x, y) in the layer. */
export interface Region {
  data: Uint8ClampedArray;
  x: number;
  y: number;
  width: number;
  height: number;
}

/** A selection as one alpha value per layer pixel, or null for none. */
export interface SelectionMask {
  alpha: Uint8Array | Uint8ClampedArray;
  width: number;
}

export interface RetouchDab {
  tool: RetouchTool;
  tip: Tip;
  /** The mask's top left corner in the layer. */
  left: number;
  top: number;
  /** The tool's amount: strength, times the pen's pressure when pressure is on. */
  amount: number;
  /** The tool's size, for the blur's radius. */
  size: number;
}

/** The smudge's carried colour, premultiplied, one per mask position; null until the first dab. */
export interface SmudgeState {
  carry: Float32Array | null;
}

/** The layer rectangle a dab reads and writes, before clipping to the layer. */
export function dabArea(dab: Pick<RetouchDab, "tool" | "tip" | "left" | "top" | "size">): { x: number; y: number; width: number; height: number } {
  const pad = dab.tool === "blur" ? blurPad(dab.size) : 0;
  return { x: dab.left - pad, y: dab.top - pad, width: dab.tip.n + 2 * pad, height: dab.tip.n + 2 * pad };
}

const blurRadius = (size: number) => Math.max(1, size / 12);
const blurPad = (size: number) => Math.ceil(2 * blurRadius(size)) + 1;

function weightAt(dab: RetouchDab, selection: SelectionMask | null, amount: number, i: number, lx: number, ly: number): number {
  const coverage = dab.tip.mask[i]!;
  if (coverage <= 0) return 0;
  return coverage * amount * (selection ? selection.alpha[ly * selection.width + lx]! / 255 : 1);
}

function writePremultiplied(data: Uint8ClampedArray, o: number, r: number, g: number, b: number, a: number): void {
  if (a <= 0.5) {
    data[o] = data[o + 1] = data[o + 2] = data[o + 3] = 0;
    return;
  }
  const k = 255 / a;
  data[o] = r * k;
  data[o + 1] = g * k;
  data[o + 2] = b * k;
  data[o + 3] = a;
}

/** Applies one dab to `region`, which covers the dab's area clipped to the layer of `layerWidth` × `layerHeight`. */
export function retouch(region: Region, dab: RetouchDab, selection: SelectionMask | null, layerWidth: number, layerHeight: number, smudge?: SmudgeState): void {
  if (dab.tool === "smudge") return smudgeDab(region, dab, selection, layerWidth, layerHeight, smudge!);
  if (dab.tool === "blur") return blurDab(region, dab, selection, layerWidth, layerHeight);
  toneDab(region, dab, selection, layerWidth, layerHeight);
}

function forEachMaskPixel(region: Region, dab: RetouchDab, layerWidth: number, layerHeight: number, visit: (i: number, o: number, lx: number, ly: number) => void): void {
  const { n } = dab.tip;
  for (let r = 0; r < n; r++) {
    const ly = dab.top + r;
    if (ly < 0 || ly >= layerHeight) continue;
    for (let c = 0; c < n; c++) {
      const lx = dab.left + c;
      if (lx < 0 || lx >= layerWidth) continue;
      visit(r * n + c, ((ly - region.y) * region.width + (lx - region.x)) * 4, lx, ly);
    }
  }
}

function smudgeDab(region: Region, dab: RetouchDab, selection: SelectionMask | null, layerWidth: number, layerHeight: number, state: SmudgeState): void {
  const { n } = dab.tip;
  const { data } = region;
  if (!state.carry) {
    // The first dab picks up the colour under the tip; outside the layer, the nearest edge pixel.
    const carry = new Float32Array(n * n * 4);
    for (let r = 0; r < n; r++) {
      const ly = Math.min(layerHeight - 1, Math.max(0, dab.top + r));
      for (let c = 0; c < n; c++) {
        const lx = Math.min(layerWidth - 1, Math.max(0, dab.left + c));
        const o = ((ly - region.y) * region.width + (lx - region.x)) * 4;
        const a = data[o + 3]!;
        const i = (r * n + c) * 4;
        carry[i] = (data[o]! * a) / 255;
        carry[i + 1] = (data[o + 1]! * a) / 255;
        carry[i + 2] = (data[o + 2]! * a) / 255;
        carry[i + 3] = a;
      }
    }
    state.carry = carry;
    return;
  }
  const carry = state.carry;
  const keep = Math.max(0.02, 1 - dab.amount);
  forEachMaskPixel(region, dab, layerWidth, layerHeight, (i, o, lx, ly) => {
    const w = weightAt(dab, selection, dab.amount, i, lx, ly);
    if (w === 0) return;
    const a = data[o + 3]!;
    const p = [(data[o]! * a) / 255, (data[o + 1]! * a) / 255, (data[o + 2]! * a) / 255, a];
    const next = [0, 0, 0, 0];
    for (let k = 0; k < 4; k++) {
      const c = carry[i * 4 + k]!;
      next[k] = p[k]! + (c - p[k]!) * w;
      carry[i * 4 + k] = c + (p[k]! - c) * keep;
    }
    writePremultiplied(data, o, next[0]!, next[1]!, next[2]!, next[3]!);
  });
}

/** Box blur of radius `radius` along rows (step 1) or columns, edge pixels repeated. */
function boxPass(src: Float32Array, dst: Float32Array, width: number, height: number, radius: number, horizontal: boolean): void {
  const lines = horizontal ? height : width;
  const length = horizontal ? width : height;
  const size = 2 * radius + 1;
  for (let line = 0; line < lines; line++) {
    const at = (k: number) => {
      const clamped = Math.min(length - 1, Math.max(0, k));
      return (horizontal ? line * width + clamped : clamped * width + line) * 4;
    };
    for (let ch = 0; ch < 4; ch++) {
      let sum = 0;
      for (let k = -radius; k <= radius; k++) sum += src[at(k) + ch]!;
      for (let k = 0; k < length; k++) {
        dst[at(k) + ch] = sum / size;
        sum += src[at(k + radius + 1) + ch]! - src[at(k - radius) + ch]!;
      }
    }
  }
}

function blurDab(region: Region, dab: RetouchDab, selection: SelectionMask | null, layerWidth: number, layerHeight: number): void {
  const { data, width, height } = region;
  const radius = Math.max(1, Math.round(blurRadius(dab.size)));
  const a = new Float32Array(width * height * 4);
  for (let i = 0; i < width * height; i++) {
    const al = data[i * 4 + 3]!;
    a[i * 4] = (data[i * 4]! * al) / 255;
    a[i * 4 + 1] = (data[i * 4 + 1]! * al) / 255;
    a[i * 4 + 2] = (data[i * 4 + 2]! * al) / 255;
    a[i * 4 + 3] = al;
  }
  const original = a.slice();
  const b = new Float32Array(a.length);
  for (let pass = 0; pass < 2; pass++) {
    boxPass(a, b, width, height, radius, true);
    boxPass(b, a, width, height, radius, false);
  }
  const amount = dab.amount / 2;
  forEachMaskPixel(region, dab, layerWidth, layerHeight, (i, o, lx, ly) => {
    const w = weightAt(dab, selection, amount, i, lx, ly);
    if (w === 0) return;
    const mix = (k: number) => original[o + k]! + (a[o + k]! - original[o + k]!) * w;
    writePremultiplied(data, o, mix(0), mix(1), mix(2), mix(3));
  });
}

function toneDab(region: Region, dab: RetouchDab, selection: SelectionMask | null, layerWidth: number, layerHeight: number): void {
  const { data } = region;
  const amount = dab.amount * 0.15;
  const dodge = dab.tool === "dodge";
  forEachMaskPixel(region, dab, layerWidth, layerHeight, (i, o, lx, ly) => {
    const w = weightAt(dab, selection, amount, i, lx, ly);
    if (w === 0 || data[o + 3]! === 0) return;
    const y = (0.299 * data[o]! + 0.587 * data[o + 1]! + 0.114 * data[o + 2]!) / 255;
    if (y <= 0) return;
    const factor = (dodge ? y ** (1 / (1 + w)) : y ** (1 + w)) / y;
    for (let k = 0; k < 3; k++) data[o + k] = Math.round(Math.min(255, Math.max(0, data[o + k]! * factor)));
  });
}
