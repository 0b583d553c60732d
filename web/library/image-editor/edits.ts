// The picture edits: one small record that describes the whole picture's change
// (turn, mirror, crop, output scale, colour adjustment) until it is saved.

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Adjust {
  brightness: number;
  contrast: number;
  saturation: number;
  warmth: number;
}

export interface PictureEdits {
  /** Quarter turns clockwise, 0..3. */
  turns: number;
  /** Flipped left to right after turning. */
  mirrored: boolean;
  /** In the turned (and mirrored) image's pixels. */
  crop: Rect;
  scale: number;
  adjust: Adjust;
}

export const NO_ADJUST: Adjust = Object.freeze({ brightness: 0, contrast: 0, saturation: 0, warmth: 0 });

/** The turned image's size. */
export function turnedSize(width: number, height: number, turns: number): { width: number; height: number } {
  return turns % 2 === 1 ? { width: height, height: width } : { width, height };
}

export function freshEdits(width: number, height: number): PictureEdits {
  return { turns: 0, mirrored: false, crop: { x: 0, y: 0, width, height }, scale: 1, adjust: { ...NO_ADJUST } };
}

export const MAX_SIDE = 16384;
const MAX_PIXELS = 64_000_000;

/** The output scale of a crop, kept within the side and area limits and at least one pixel out. */
export function clampScale(scale: number, crop: Pick<Rect, "width" | "height">): number {
  const s = typeof scale === "number" && !Number.isNaN(scale) ? scale : 1;
  const high = Math.min(4, MAX_SIDE / crop.width, MAX_SIDE / crop.height, Math.sqrt(MAX_PIXELS / (crop.width * crop.height)));
  const low = Math.max(1 / crop.width, 1 / crop.height);
  return Math.max(low, Math.min(high, s));
}

export function outputSize(edits: Pick<PictureEdits, "crop" | "scale">): { width: number; height: number } {
  return {
    width: Math.max(1, Math.round(edits.crop.width * edits.scale)),
    height: Math.max(1, Math.round(edits.crop.height * edits.scale)),
  };
}

export const isAdjusted = (adjust: Adjust) => adjust.brightness !== 0 || adjust.contrast !== 0 || adjust.saturation !== 0 || adjust.warmth !== 0;

export interface EditFlags {
  turned: boolean;
  cropped: boolean;
  resized: boolean;
  adjusted: boolean;
  drawn: boolean;
}

/** What the edits change of a picture of `width` × `height`. */
export function editFlags(edits: PictureEdits, width: number, height: number, drawn: boolean): EditFlags {
  const whole = turnedSize(width, height, edits.turns);
  const { crop } = edits;
  const out = outputSize(edits);
  return {
    turned: edits.turns % 4 !== 0 || edits.mirrored,
    cropped: crop.x !== 0 || crop.y !== 0 || crop.width !== whole.width || crop.height !== whole.height,
    resized: out.width !== Math.round(crop.width) || out.height !== Math.round(crop.height),
    adjusted: isAdjusted(edits.adjust),
    drawn,
  };
}

/** True when the edits change geometry or colours (drawing aside). */
export const changesPicture = (flags: EditFlags) => flags.turned || flags.cropped || flags.resized || flags.adjusted;
export const isEdited = (flags: EditFlags) => changesPicture(flags) || flags.drawn;

/** The words of what was done, in a fixed order; translated by the caller. */
export function summaryWords(flags: EditFlags): string[] {
  const words: string[] = [];
  if (flags.turned) words.push("turned or flipped");
  if (flags.cropped) words.push("cropped");
  if (flags.resized) words.push("resized");
  if (flags.adjusted) words.push("colors adjusted");
  if (flags.drawn) words.push("drawn on");
  return words;
}

// ---- Turn and flip

/** The crop turned with an image of the (turned) size `w` × `h`, clockwise `quarter` times. */
export function turnRect(rect: Rect, w: number, h: number, quarter: number): Rect {
  let r = rect;
  let width = w;
  let height = h;
  for (let i = 0; i < ((quarter % 4) + 4) % 4; i++) {
    r = { x: height - r.y - r.height, y: r.x, width: r.height, height: r.width };
    [width, height] = [height, width];
  }
  return r;
}

export type CropShape = "free" | "original" | "1:1" | "16:9" | "9:16" | "4:3" | "3:4";
const partners: Partial<Record<CropShape, CropShape>> = { "16:9": "9:16", "9:16": "16:9", "4:3": "3:4", "3:4": "4:3" };

/** A shape after a quarter turn: the ratios with a partner swap, the others stay. */
export const turnedShape = (shape: CropShape): CropShape => partners[shape] ?? shape;

/** Turns the picture a quarter to the right or left as the user sees it. */
export function turn(edits: PictureEdits, width: number, height: number, right: boolean): PictureEdits {
  const whole = turnedSize(width, height, edits.turns);
  const seen = right ? 1 : 3;
  const added = edits.mirrored ? 4 - seen : seen;
  return { ...edits, turns: (edits.turns + added) % 4, crop: turnRect(edits.crop, whole.width, whole.height, seen) };
}

export function mirror(edits: PictureEdits, width: number, height: number): PictureEdits {
  const whole = turnedSize(width, height, edits.turns);
  const { crop } = edits;
  return { ...edits, mirrored: !edits.mirrored, crop: { ...crop, x: whole.width - crop.x - crop.width } };
}

export function flip(edits: PictureEdits, width: number, height: number): PictureEdits {
  const whole = turnedSize(width, height, edits.turns);
  const { crop } = edits;
  return { ...edits, turns: (edits.turns + 2) % 4, mirrored: !edits.mirrored, crop: { ...crop, y: whole.height - crop.y - crop.height } };
}

/**
 * Sets up `g` so that drawing the untouched source at (0, 0) paints the turned
 * and mirrored image, offset by (−ox, −oy) and scaled by `k`.
 */
export function orient(g: CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D, width: number, height: number, edits: Pick<PictureEdits, "turns" | "mirrored">, ox = 0, oy = 0, k = 1): void {
  const whole = turnedSize(width, height, edits.turns);
  g.scale(k, k);
  g.translate(-ox, -oy);
  if (edits.mirrored) {
    g.translate(whole.width, 0);
    g.scale(-1, 1);
  }
  g.translate(whole.width / 2, whole.height / 2);
  g.rotate((edits.turns * Math.PI) / 2);
  g.translate(-width / 2, -height / 2);
}
