// The brush tip: how much of each pixel of a square around the dab it covers,
// and the coloured stamps the brush and eraser draw, cached for the page.
import { context2d, makeCanvas } from "../layers/images";

export interface Tip {
  /** The mask's side; its centre is at n / 2. */
  n: number;
  /** n × n coverages 0..1, row by row. */
  mask: Float32Array;
}

/** The tip's coverage for size `s`, hardness `h`, roundness `roundness` and angle `theta` (radians). */
export function tipCoverage(s: number, h: number, roundness: number, theta: number): Tip {
  const R = Math.max(0.5, s / 2);
  const n = Math.max(1, Math.ceil(s) + 2);
  const mask = new Float32Array(n * n);
  const cos = Math.cos(theta);
  const sin = Math.sin(theta);
  const squash = Math.max(0.05, Math.min(1, roundness));
  const edge = 1 + 0.5 / Math.max(R, 0.5);
  const soft = Math.max(1 - h, 0.000001);
  for (let r = 0; r < n; r++) {
    const y = r + 0.5 - n / 2;
    for (let c = 0; c < n; c++) {
      const x = c + 0.5 - n / 2;
      const u = x * cos + y * sin;
      const v = (-x * sin + y * cos) / squash;
      const d = Math.sqrt(u * u + v * v) / R;
      if (d >= edge) continue;
      const rim = Math.min(1, Math.max(0, (1 - d) * R + 0.5));
      if (d <= h) {
        mask[r * n + c] = rim;
      } else {
        const t = Math.min(1, (d - h) / soft);
        mask[r * n + c] = Math.min(rim, 1 - t * t * (3 - 2 * t));
      }
    }
  }
  return { n, mask };
}

/** "#rgb", "#rgba" (the fourth digit ignored) or "#rrggbb" as [r, g, b]; anything else is black. */
export function parseColor(color: string): [number, number, number] {
  const hex = color.trim().replace(/^#/, "");
  if (!/^[0-9a-f]+$/i.test(hex)) return [0, 0, 0];
  if (hex.length === 3 || hex.length === 4) return [0, 1, 2].map((i) => parseInt(hex[i]! + hex[i]!, 16)) as [number, number, number];
  if (hex.length === 6) return [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16)) as [number, number, number];
  return [0, 0, 0];
}

export interface Stamp {
  canvas: HTMLCanvasElement;
  n: number;
}

const STAMPS_KEPT = 24;
const stamps = new Map<string, Stamp>();

export const stampKey = (size: number, hardness: number, roundness: number, color: string) =>
  `${Math.max(1, Math.round(size))}|${hardness.toFixed(2)}|${roundness.toFixed(2)}|${color}`;

/** The stamp of the tip in the colour (alpha from coverage), from the page's cache of the 24 last used. */
export function stampFor(size: number, hardness: number, roundness: number, color: string): Stamp {
  const key = stampKey(size, hardness, roundness, color);
  const cached = stamps.get(key);
  if (cached) {
    stamps.delete(key);
    stamps.set(key, cached);
    return cached;
  }
  const tip = tipCoverage(Math.max(1, Math.round(size)), hardness, roundness, 0);
  const canvas = makeCanvas(tip.n, tip.n);
  const g = context2d(canvas);
  const pixels = g.createImageData(tip.n, tip.n);
  const [r, gr, b] = parseColor(color);
  for (let i = 0; i < tip.mask.length; i++) {
    pixels.data[i * 4] = r;
    pixels.data[i * 4 + 1] = gr;
    pixels.data[i * 4 + 2] = b;
    pixels.data[i * 4 + 3] = Math.round(tip.mask[i]! * 255);
  }
  g.putImageData(pixels, 0, 0);
  const stamp = { canvas, n: tip.n };
  stamps.set(key, stamp);
  while (stamps.size > STAMPS_KEPT) stamps.delete(stamps.keys().next().value!);
  return stamp;
}

/** The cached stamps' keys, oldest first. */
export const cachedStampKeys = () => [...stamps.keys()];
