// The colour of a green or blue screen behind someone, read from a small
// picture of the frame: the most common strongly green (or blue) colour.

export interface Pixels {
  data: Uint8ClampedArray;
  width: number;
  height: number;
}

export type ScreenKind = "green" | "blue";

/** How much the screen's channel must lead the other two to count as screen. */
const LEAD = 40;
/** The share of the picture that must look like screen before a colour is trusted. */
const MIN_SHARE = 0.02;

const hex = (value: number) => Math.round(value).toString(16).padStart(2, "0");

/**
 * The keying colour of a picture as "#rrggbb": the mean of the largest group of
 * like colours among the pixels where the screen's channel clearly leads, or
 * undefined when too little of the picture looks like such a screen.
 */
export function pickKeyColor(pixels: Pixels, screen: ScreenKind): string | undefined {
  const { data } = pixels;
  const total = pixels.width * pixels.height;
  const groups = new Map<number, { n: number; r: number; g: number; b: number }>();
  let screenish = 0;
  for (let i = 0; i + 3 < data.length; i += 4) {
    if (data[i + 3]! < 200) continue;
    const r = data[i]!;
    const g = data[i + 1]!;
    const b = data[i + 2]!;
    const [main, others] = screen === "green" ? [g, Math.max(r, b)] : [b, Math.max(r, g)];
    if (main < 60 || main - others < LEAD) continue;
    screenish++;
    // Groups of 16 levels per channel: lighting varies across a screen, noise within a group.
    const key = ((r >> 4) << 8) | ((g >> 4) << 4) | (b >> 4);
    const group = groups.get(key) ?? { n: 0, r: 0, g: 0, b: 0 };
    group.n++;
    group.r += r;
    group.g += g;
    group.b += b;
    groups.set(key, group);
  }
  if (total === 0 || screenish < total * MIN_SHARE) return undefined;
  let best: { n: number; r: number; g: number; b: number } | undefined;
  for (const group of groups.values()) if (!best || group.n > best.n) best = group;
  if (!best) return undefined;
  return `#${hex(best.r / best.n)}${hex(best.g / best.n)}${hex(best.b / best.n)}`;
}
