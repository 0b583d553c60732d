// An item's look on a canvas: the same blur, colour key and colour adjustment
// the export's filters make, as an SVG filter where the canvas takes filters,
// or worked out on the pixels where it doesn't.
import type { Look } from "../../project/model";
import { pixelCell } from "../../export/filters";
import { safeColor } from "../../export/numbers";

export interface LookParts {
  /** Pixel cell of a pixelated picture. */
  cell?: number;
  /** Blur deviation in pixels, when it blurs visibly. */
  sigma?: number;
  key?: { cb: number; cr: number; similarity: number; blend: number };
  adjust?: { r: Uint8ClampedArray; g: Uint8ClampedArray; b: Uint8ClampedArray; saturation: number[] | undefined };
}

const clamp01 = (v: number) => Math.min(1, Math.max(0, v));
const cbOf = (r: number, g: number, b: number) => clamp01(-0.16874 * r - 0.33126 * g + 0.5 * b + 0.5) * 255;
const crOf = (r: number, g: number, b: number) => clamp01(0.5 * r - 0.41869 * g - 0.08131 * b + 0.5) * 255;

/** The look's effects for a region of w × h pixels. */
export function lookParts(look: Look | undefined, width: number, height: number): LookParts {
  if (!look) return {};
  const short = Math.min(width, height);
  const parts: LookParts = {};
  if (look.pixelate) parts.cell = pixelCell(look.pixelate, short);
  const sigma = ((look.blur ?? 0) / 100) * 0.04 * short;
  if (sigma >= 0.3) parts.sigma = sigma;
  if (look.key) {
    const hex = safeColor(look.key.color, "#00ff00");
    const [r, g, b] = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255) as [number, number, number];
    const strength = look.key.strength;
    parts.key = { cb: cbOf(r, g, b), cr: crOf(r, g, b), similarity: 0.02 + (0.28 * strength) / 100, blend: 0.04 + (0.06 * strength) / 100 };
  }
  const adjust = look.adjust;
  if (adjust && Object.values(adjust).some((v) => typeof v === "number" && v !== 0)) {
    const { brightness = 0, contrast = 0, saturation = 0, warmth = 0 } = adjust;
    const gamma = 2 ** (-brightness / 100);
    const k = 1 + contrast / 100;
    const table = (gain: number) => {
      const out = new Uint8ClampedArray(256);
      for (let v = 0; v < 256; v++) out[v] = Math.floor(((Math.pow(Math.min(255, v * gain) / 255, gamma) - 0.5) * k + 0.5) * 255 + 0.5);
      return out;
    };
    let matrix: number[] | undefined;
    if (saturation !== 0) {
      const s = 1 + saturation / 100;
      const L = [0.2126, 0.7152, 0.0722];
      matrix = [];
      for (let i = 0; i < 3; i++) for (let j = 0; j < 3; j++) matrix.push(L[j]! * (1 - s) + (i === j ? s : 0));
    }
    parts.adjust = { r: table(1 + (0.15 * warmth) / 100), g: table(1), b: table(1 - (0.15 * warmth) / 100), saturation: matrix };
  }
  return parts;
}

/** Whether anything but the pixelation changes the picture. */
export const filtersPixels = (parts: LookParts): boolean => parts.sigma !== undefined || !!parts.key || !!parts.adjust;

const values = (list: ArrayLike<number>) => Array.from(list, (v) => +v.toFixed(5)).join(" ");

/** The key's alpha for a squared chroma distance m (0..1). */
const keyAlpha = (m: number, similarity: number, blend: number) => clamp01((Math.sqrt(m) * (similarity + blend) - similarity) / blend);

/** The look as the inside of an SVG filter element: blur with the alpha kept, then the key, then the adjustment. */
export function svgFilterBody(parts: LookParts): string {
  const out: string[] = [];
  let last = "SourceGraphic";
  if (parts.sigma !== undefined) {
    out.push(
      `<feGaussianBlur in="SourceGraphic" stdDeviation="${parts.sigma.toFixed(3)}" result="blurred"/>`,
      `<feColorMatrix in="blurred" type="matrix" values="1 0 0 0 0 0 1 0 0 0 0 0 1 0 0 0 0 0 0 1" result="solid"/>`,
      `<feComposite in="solid" in2="SourceAlpha" operator="in" result="blur"/>`,
    );
    last = "blur";
  }
  if (parts.key) {
    const { cb, cr, similarity, blend } = parts.key;
    const k = 1 / (65025 * 2) / (similarity + blend) ** 2;
    const distance = (centre: number) => values(Array.from({ length: 256 }, (_, i) => Math.min(1, (i - centre) ** 2 * k)));
    out.push(
      `<feColorMatrix in="${last}" type="matrix" values="-0.16874 -0.33126 0.5 0 0.5 0.5 -0.41869 -0.08131 0 0.5 0 0 0 0 0 0 0 0 0 1" result="chroma"/>`,
      `<feComponentTransfer in="chroma" result="distance"><feFuncR type="table" tableValues="${distance(cb)}"/><feFuncG type="table" tableValues="${distance(cr)}"/></feComponentTransfer>`,
      `<feColorMatrix in="distance" type="matrix" values="0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 1 1 0 0 0" result="sum"/>`,
      `<feComponentTransfer in="sum" result="mask"><feFuncA type="table" tableValues="${values(Array.from({ length: 256 }, (_, i) => keyAlpha(i / 255, similarity, blend)))}"/></feComponentTransfer>`,
      `<feComposite in="${last}" in2="mask" operator="in" result="keyed"/>`,
    );
    last = "keyed";
  }
  if (parts.adjust) {
    const { r, g, b, saturation } = parts.adjust;
    const table = (list: Uint8ClampedArray) => values(Array.from(list, (v) => v / 255));
    out.push(
      `<feComponentTransfer in="${last}" result="curved"><feFuncR type="table" tableValues="${table(r)}"/><feFuncG type="table" tableValues="${table(g)}"/><feFuncB type="table" tableValues="${table(b)}"/></feComponentTransfer>`,
    );
    last = "curved";
    if (saturation) {
      const m = saturation;
      out.push(`<feColorMatrix in="curved" type="matrix" values="${values([m[0]!, m[1]!, m[2]!, 0, 0, m[3]!, m[4]!, m[5]!, 0, 0, m[6]!, m[7]!, m[8]!, 0, 0, 0, 0, 0, 1, 0])}"/>`);
    }
  }
  return out.join("");
}

/** A Gaussian blur of deviation σ on RGBA pixels, worked in premultiplied floats. */
export function blurPixels(data: Uint8ClampedArray, width: number, height: number, sigma: number): void {
  const n = width * height;
  const f = new Float32Array(n * 4);
  for (let i = 0; i < n; i++) {
    const a = data[i * 4 + 3]! / 255;
    f[i * 4] = data[i * 4]! * a;
    f[i * 4 + 1] = data[i * 4 + 1]! * a;
    f[i * 4 + 2] = data[i * 4 + 2]! * a;
    f[i * 4 + 3] = a;
  }
  const passes: (readonly [number, number])[] = [];
  let kernel: Float32Array | undefined;
  if (sigma < 2) {
    const radius = Math.ceil(3 * sigma);
    kernel = new Float32Array(2 * radius + 1);
    let sum = 0;
    for (let i = -radius; i <= radius; i++) sum += kernel[i + radius] = Math.exp(-(i * i) / (2 * sigma * sigma));
    for (let i = 0; i < kernel.length; i++) kernel[i]! /= sum;
  } else {
    const d = Math.floor((sigma * 3 * Math.sqrt(2 * Math.PI)) / 4 + 0.5);
    if (d % 2) passes.push([(d - 1) / 2, (d - 1) / 2], [(d - 1) / 2, (d - 1) / 2], [(d - 1) / 2, (d - 1) / 2]);
    else passes.push([d / 2, d / 2 - 1], [d / 2 - 1, d / 2], [d / 2, d / 2]);
  }
  const line = new Float32Array(Math.max(width, height) * 4);
  // One direction: `count` lines of `length` pixels, pixel i of line j at (j·across + i·along).
  const direction = (count: number, length: number, across: number, along: number) => {
    for (let j = 0; j < count; j++) {
      for (let i = 0; i < length; i++) for (let c = 0; c < 4; c++) line[i * 4 + c] = f[(j * across + i * along) * 4 + c]!;
      if (kernel) {
        const radius = (kernel.length - 1) / 2;
        for (let i = 0; i < length; i++) {
          for (let c = 0; c < 4; c++) {
            let sum = 0;
            for (let k = -radius; k <= radius; k++) {
              const at = i + k;
              if (at >= 0 && at < length) sum += line[at * 4 + c]! * kernel[k + radius]!;
            }
            f[(j * across + i * along) * 4 + c] = sum;
          }
        }
        continue;
      }
      for (const [left, right] of passes) {
        const width = left + right + 1;
        const source = line.slice(0, length * 4);
        for (let c = 0; c < 4; c++) {
          let sum = 0;
          for (let at = -left; at <= right - 1; at++) if (at >= 0 && at < length) sum += source[at * 4 + c]!;
          for (let i = 0; i < length; i++) {
            const add = i + right;
            const drop = i - left - 1;
            if (add < length) sum += source[add * 4 + c]!;
            if (drop >= 0) sum -= source[drop * 4 + c]!;
            line[i * 4 + c] = sum / width;
          }
        }
      }
      for (let i = 0; i < length; i++) for (let c = 0; c < 4; c++) f[(j * across + i * along) * 4 + c] = line[i * 4 + c]!;
    }
  };
  direction(height, width, width, 1);
  direction(width, height, 1, width);
  for (let i = 0; i < n; i++) {
    const a = f[i * 4 + 3]!;
    const k = a > 0.000001 ? 1 / a : 0;
    data[i * 4] = f[i * 4]! * k;
    data[i * 4 + 1] = f[i * 4 + 1]! * k;
    data[i * 4 + 2] = f[i * 4 + 2]! * k;
    data[i * 4 + 3] = a * 255;
  }
}

/** The colour key on RGBA pixels: alpha falls where the chroma is near the key colour's. */
export function keyPixels(data: Uint8ClampedArray, key: NonNullable<LookParts["key"]>): void {
  const k = 1 / (65025 * 2) / (key.similarity + key.blend) ** 2;
  for (let i = 0; i < data.length; i += 4) {
    const r = data[i]! / 255;
    const g = data[i + 1]! / 255;
    const b = data[i + 2]! / 255;
    const m = Math.min(1, Math.min(1, (cbOf(r, g, b) - key.cb) ** 2 * k) + Math.min(1, (crOf(r, g, b) - key.cr) ** 2 * k));
    data[i + 3] = data[i + 3]! * keyAlpha(m, key.similarity, key.blend);
  }
}

/** The colour curves and saturation on RGBA pixels. */
export function adjustPixels(data: Uint8ClampedArray, adjust: NonNullable<LookParts["adjust"]>): void {
  const m = adjust.saturation;
  for (let i = 0; i < data.length; i += 4) {
    const r = adjust.r[data[i]!]!;
    const g = adjust.g[data[i + 1]!]!;
    const b = adjust.b[data[i + 2]!]!;
    if (!m) {
      data[i] = r;
      data[i + 1] = g;
      data[i + 2] = b;
      continue;
    }
    data[i] = m[0]! * r + m[1]! * g + m[2]! * b;
    data[i + 1] = m[3]! * r + m[4]! * g + m[5]! * b;
    data[i + 2] = m[6]! * r + m[7]! * g + m[8]! * b;
  }
}

/** Blur, then key, then the adjustment, on the pixels themselves. */
export function applyLookToPixels(data: Uint8ClampedArray, width: number, height: number, parts: LookParts): void {
  if (parts.sigma !== undefined) blurPixels(data, width, height, parts.sigma);
  if (parts.key) keyPixels(data, parts.key);
  if (parts.adjust) adjustPixels(data, parts.adjust);
}
