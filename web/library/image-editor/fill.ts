// The fill: a scan-line flood fill over premultiplied colours, grown by one pixel
// to close anti-aliased edges, then painted as one change.
import { context2d } from "../layers/images";
import type { Layer } from "./document";
import { TILE, TileRecorder, tilesOf, type Step } from "./history";
import type { SelectionMask } from "./retouch";

/** The pixels the fill reaches from (x, y) within `tolerance` (0..100), as 1s in a mask of the image's size. */
export function floodMask(data: Uint8ClampedArray, width: number, height: number, x: number, y: number, tolerance: number): Uint8Array {
  const mask = flood(data, width, height, x, y, tolerance);
  for (let i = mask.indexOf(TESTED_OUT); i >= 0; i = mask.indexOf(TESTED_OUT, i + 1)) mask[i] = 0;
  return mask;
}

// The flood's marks: a pixel is compared once, the answer kept in the mask itself.
const FILLED = 1;
const TESTED_OUT = 2;
const TESTED_IN = 3;

/**
 * The flood itself: the reached pixels are 1; pixels found too different are left as 2. Each of
 * those lies beside a reached pixel, so growing the mask by one pixel covers all of them.
 */
function flood(data: Uint8ClampedArray, width: number, height: number, x: number, y: number, tolerance: number): Uint8Array {
  const mask = new Uint8Array(width * height);
  if (x < 0 || y < 0 || x >= width || y >= height) return mask;
  // Premultiplied channels compared without dividing: |c·a − s·sa| ≤ limit × 255.
  const limit = tolerance * 2.55;
  const scaled = limit * 255;
  const s = (y * width + x) * 4;
  const sa = data[s + 3]!;
  const sr = data[s]! * sa;
  const sg = data[s + 1]! * sa;
  const sb = data[s + 2]! * sa;
  const matches = (p: number) => {
    const o = p * 4;
    const a = data[o + 3]!;
    if (a - sa > limit || sa - a > limit) return false;
    let d = data[o]! * a - sr;
    if (d > scaled || -d > scaled) return false;
    d = data[o + 1]! * a - sg;
    if (d > scaled || -d > scaled) return false;
    d = data[o + 2]! * a - sb;
    return d <= scaled && -d <= scaled;
  };
  // True for a pixel not yet filled that matches. A scan line asks about most pixels three
  // times (from its own row and from the rows above and below), so the answer is kept.
  const open = (p: number) => {
    const mark = mask[p];
    if (mark) return mark === TESTED_IN;
    const m = matches(p);
    mask[p] = m ? TESTED_IN : TESTED_OUT;
    return m;
  };
  const stack = [x, y];
  while (stack.length > 0) {
    const py = stack.pop()!;
    let px = stack.pop()!;
    const row = py * width;
    if (!open(row + px)) continue;
    while (px > 0 && open(row + px - 1)) px--;
    let upOpen = false;
    let downOpen = false;
    for (; px < width && open(row + px); px++) {
      mask[row + px] = FILLED;
      if (py > 0) {
        const up = open(row - width + px);
        if (up && !upOpen) stack.push(px, py - 1);
        upOpen = up;
      }
      if (py < height - 1) {
        const down = open(row + width + px);
        if (down && !downOpen) stack.push(px, py + 1);
        downOpen = down;
      }
    }
  }
  return mask;
}

type Box = { x: number; y: number; width: number; height: number };

/** The mask grown by one pixel in every direction (diagonals included); answers its bounds, or null when empty. */
export function growMask(mask: Uint8Array, width: number, height: number): ({ mask: Uint8Array } & Box) | null {
  const out = new Uint8Array(mask);
  const grown = growInPlace(out, width, height);
  return grown && { mask: out, ...grown.box };
}

/**
 * Grows the 1s of the mask by one pixel each way, in place, and answers the grown bounds and
 * which of the tiles `tilesOf` gives for them it reaches; null when there are no 1s. Cells that
 * are neither 0 nor 1 must lie beside a 1: they become 1 with the rest.
 */
export function growInPlace(mask: Uint8Array, width: number, height: number): { box: Box; tiles: Uint8Array } | null {
  // The runs of 1s of each row, each widened by a pixel at both ends, are then written into
  // their own row and the rows above and below: native fills, three numbers kept a run.
  const runs: number[] = [];
  let x0 = width;
  let x1 = 0;
  let y0 = -1;
  let y1 = -1;
  for (let y = 0; y < height; y++) {
    const row = y * width;
    const end = row + width;
    let at = mask.indexOf(FILLED, row);
    if (at < 0) break;
    if (at >= end) continue;
    if (y0 < 0) y0 = y;
    y1 = y;
    while (at >= 0 && at < end) {
      let stop = at + 1;
      while (stop < end && mask[stop] === FILLED) stop++;
      const a = Math.max(row, at - 1) - row;
      const b = Math.min(end, stop + 1) - row;
      runs.push(y, a, b);
      if (a < x0) x0 = a;
      if (b > x1) x1 = b;
      at = stop < end ? mask.indexOf(FILLED, stop) : -1;
    }
  }
  if (y0 < 0) return null;
  const top = Math.max(0, y0 - 1);
  const box = { x: x0, y: top, width: x1 - x0, height: Math.min(height - 1, y1 + 1) - top + 1 };
  const tx0 = Math.floor(box.x / TILE);
  const ty0 = Math.floor(box.y / TILE);
  const across = Math.ceil((box.x + box.width) / TILE) - tx0;
  const tiles = new Uint8Array(across * (Math.ceil((box.y + box.height) / TILE) - ty0));
  for (let i = 0; i < runs.length; i += 3) {
    const y = runs[i]!;
    const a = runs[i + 1]!;
    const b = runs[i + 2]!;
    for (let r = Math.max(0, y - 1); r <= Math.min(height - 1, y + 1); r++) {
      mask.fill(FILLED, r * width + a, r * width + b);
      const t = (Math.floor(r / TILE) - ty0) * across - tx0;
      for (let tx = Math.floor(a / TILE); tx <= Math.floor((b - 1) / TILE); tx++) tiles[t + tx] = 1;
    }
  }
  return { box, tiles };
}

/**
 * Paints `color` at `opacity` (source over) on the pixels of the region at (rx, ry) of an
 * image `width` wide that the mask holds, weighted by the selection.
 */
export function paintMask(
  target: Uint8ClampedArray,
  rx: number,
  ry: number,
  rw: number,
  rh: number,
  mask: Uint8Array,
  width: number,
  color: [number, number, number],
  opacity: number,
  selection: SelectionMask | null,
  whole = false,
): void {
  // `target` is the region alone (its rows `rw` wide), or with `whole` the whole picture, the
  // region painted in place.
  const [cr, cg, cb] = color;
  for (let y = 0; y < rh; y++) {
    const line = (ry + y) * width + rx;
    const out = whole ? line : y * rw;
    for (let x = 0; x < rw; x++) {
      const p = line + x;
      if (!mask[p]) continue;
      const a = opacity * (selection ? selection.alpha[p]! / 255 : 1);
      if (a <= 0) continue;
      const o = (out + x) * 4;
      if (a === 1) {
        // Fully covering: the formula below gives the colour itself, opaque.
        target[o] = cr;
        target[o + 1] = cg;
        target[o + 2] = cb;
        target[o + 3] = 255;
        continue;
      }
      const da = target[o + 3]! / 255;
      const oa = a + da * (1 - a);
      target[o] = (cr * a + target[o]! * da * (1 - a)) / oa;
      target[o + 1] = (cg * a + target[o + 1]! * da * (1 - a)) / oa;
      target[o + 2] = (cb * a + target[o + 2]! * da * (1 - a)) / oa;
      target[o + 3] = oa * 255;
    }
  }
}

/**
 * Fills from (x, y) on the layer, reading the colours of `source` (the flattened
 * picture for "All layers") or of the layer itself; one step, or null when the
 * point lies outside the picture.
 */
export function fillAt(
  layer: Layer,
  source: HTMLCanvasElement | null,
  x: number,
  y: number,
  fill: { tolerance: number; opacity: number },
  color: [number, number, number],
  selection: SelectionMask | null,
): Step | null {
  const { width, height } = layer.canvas;
  if (x < 0 || y < 0 || x >= width || y >= height) return null;
  const g = context2d(layer.canvas, { willReadFrequently: true });
  // The layer is read once: its pixels give the reach (unless another picture does), the tiles
  // kept for undo and the painting, which goes back a reached tile at a time.
  const image = g.getImageData(0, 0, width, height);
  let data = image.data;
  if (source) {
    data = context2d(source, { willReadFrequently: true }).getImageData(0, 0, width, height).data;
    source.width = 0;
  }
  const mask = flood(data, width, height, x, y, fill.tolerance);
  const grown = growInPlace(mask, width, height);
  if (!grown) return null;
  // Only the tiles the fill reaches are kept for undo, painted and put back.
  const tiles = tilesOf(grown.box, width, height).filter((_, i) => grown.tiles[i]);
  const recorder = new TileRecorder(layer.canvas);
  recorder.touchFrom(image, tiles);
  for (const tile of tiles) {
    paintMask(image.data, tile.x, tile.y, tile.width, tile.height, mask, width, color, fill.opacity, selection, true);
    g.putImageData(image, 0, 0, tile.x, tile.y, tile.width, tile.height);
  }
  return recorder.finish();
}
