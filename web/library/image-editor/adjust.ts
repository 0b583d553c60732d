// Colour adjustment: warmth gains, a brightness gamma, contrast about the middle,
// then saturation by a luminance-preserving matrix.
import type { Adjust } from "./edits";

const L = [0.2126, 0.7152, 0.0722] as const;

/** The three channel curves (0..255 → 0..255, unrounded) of an adjustment. */
export function adjustCurves(adjust: Adjust): [Float32Array, Float32Array, Float32Array] {
  const w = adjust.warmth / 100;
  const gains = [1 + 0.15 * w, 1, 1 - 0.15 * w];
  const gamma = 2 ** (-adjust.brightness / 100);
  const k = 1 + adjust.contrast / 100;
  return gains.map((gain) => {
    const curve = new Float32Array(256);
    for (let v = 0; v < 256; v++) {
      const out = ((Math.min(255, v * gain) / 255) ** gamma - 0.5) * k + 0.5;
      curve[v] = Math.min(255, Math.max(0, out * 255));
    }
    return curve;
  }) as [Float32Array, Float32Array, Float32Array];
}

/** The saturation matrix, or null when saturation leaves colours as they are. */
export function saturationMatrix(saturation: number): number[][] | null {
  const s = 1 + saturation / 100;
  if (s === 1) return null;
  return [0, 1, 2].map((i) => [0, 1, 2].map((j) => L[j]! * (1 - s) + (i === j ? s : 0)));
}

/** Adjusts RGBA pixels (not premultiplied) in place; alpha is kept. */
export function adjustPixels(data: Uint8ClampedArray, adjust: Adjust): void {
  const [cr, cg, cb] = adjustCurves(adjust);
  const m = saturationMatrix(adjust.saturation);
  for (let i = 0; i < data.length; i += 4) {
    const r = cr[data[i]!]!;
    const g = cg[data[i + 1]!]!;
    const b = cb[data[i + 2]!]!;
    if (m) {
      data[i] = m[0]![0]! * r + m[0]![1]! * g + m[0]![2]! * b;
      data[i + 1] = m[1]![0]! * r + m[1]![1]! * g + m[1]![2]! * b;
      data[i + 2] = m[2]![0]! * r + m[2]![1]! * g + m[2]![2]! * b;
    } else {
      data[i] = r;
      data[i + 1] = g;
      data[i + 2] = b;
    }
  }
}
