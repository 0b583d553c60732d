// Moving, scaling and turning the selection's pixels (or the whole layer): they
// are lifted out of the layer into a box, placed by the user, and drawn back.
import { context2d, makeCanvas } from "../layers/images";
import type { DrawingDocument, Layer, Place } from "./document";
import { TileRecorder, type Step } from "./history";
import { selectionBounds, selectionCanvas, type Point, type Selection } from "./selection";

export interface Lifted {
  layer: Layer;
  box: { x: number; y: number; width: number; height: number };
  place: Place;
  start: Place;
  /** Mirrored left to right. */
  flipped: boolean;
  pixels: HTMLCanvasElement;
  selection: Selection | null;
  recorder: TileRecorder;
}

export const HANDLE_HIT = 14;
export const EDGE_HANDLES_FROM = 48;
export const KNOB_GAP = 28;

/** Lifts the selection's pixels (or the whole layer) out of the layer; null when there is nothing to lift. */
export function lift(doc: DrawingDocument, layer: Layer): Lifted | null {
  const box = doc.selection ? selectionBounds(doc.selection, doc.width, doc.height) : { x: 0, y: 0, width: doc.width, height: doc.height };
  if (box.width < 1 || box.height < 1) return null;
  const pixels = makeCanvas(box.width, box.height);
  const g = context2d(pixels);
  g.drawImage(layer.canvas, box.x, box.y, box.width, box.height, 0, 0, box.width, box.height);
  const recorder = new TileRecorder(layer.canvas);
  recorder.touch(box);
  const lg = context2d(layer.canvas);
  if (doc.selection) {
    const mask = selectionCanvas(doc.selection, doc.width, doc.height);
    g.globalCompositeOperation = "destination-in";
    g.drawImage(mask, box.x, box.y, box.width, box.height, 0, 0, box.width, box.height);
    lg.globalCompositeOperation = "destination-out";
    lg.drawImage(mask, 0, 0);
    lg.globalCompositeOperation = "source-over";
    mask.width = 0;
  } else lg.clearRect(box.x, box.y, box.width, box.height);
  const place = { cx: box.x + box.width / 2, cy: box.y + box.height / 2, sx: 1, sy: 1, angle: 0 };
  return { layer, box, place, start: { ...place }, flipped: false, pixels, selection: doc.selection, recorder };
}

/** Maps a point of the lifted box (image pixels, before moving) to where the place puts it. */
export function placePoint(t: Pick<Lifted, "box" | "place" | "flipped">, p: Point): Point {
  const bx = t.box.x + t.box.width / 2;
  const by = t.box.y + t.box.height / 2;
  let x = (p.x - bx) * t.place.sx;
  const y = (p.y - by) * t.place.sy;
  if (t.flipped) x = -x;
  const cos = Math.cos(t.place.angle);
  const sin = Math.sin(t.place.angle);
  return { x: t.place.cx + x * cos - y * sin, y: t.place.cy + x * sin + y * cos };
}

export function drawLifted(g: CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D, t: Lifted): void {
  g.save();
  g.imageSmoothingEnabled = true;
  g.imageSmoothingQuality = "high";
  g.translate(t.place.cx, t.place.cy);
  g.rotate(t.place.angle);
  g.scale(t.place.sx * (t.flipped ? -1 : 1), t.place.sy);
  g.drawImage(t.pixels, -t.box.width / 2, -t.box.height / 2);
  g.restore();
}

/** Nothing moved, scaled, turned or flipped. */
export const unchanged = (t: Lifted) =>
  !t.flipped && t.place.cx === t.start.cx && t.place.cy === t.start.cy && t.place.sx === 1 && t.place.sy === 1 && t.place.angle % (2 * Math.PI) === 0;

/** Draws the pixels at their place and moves the selection with them; null (and everything put back) when nothing changed. */
export function applyLifted(doc: DrawingDocument, t: Lifted): Step | null {
  if (unchanged(t)) {
    t.recorder.restore();
    return null;
  }
  const corners = [
    { x: t.box.x, y: t.box.y },
    { x: t.box.x + t.box.width, y: t.box.y },
    { x: t.box.x + t.box.width, y: t.box.y + t.box.height },
    { x: t.box.x, y: t.box.y + t.box.height },
  ].map((p) => placePoint(t, p));
  const xs = corners.map((p) => p.x);
  const ys = corners.map((p) => p.y);
  const x = Math.floor(Math.min(...xs)) - 1;
  const y = Math.floor(Math.min(...ys)) - 1;
  t.recorder.touch({ x, y, width: Math.ceil(Math.max(...xs)) + 1 - x, height: Math.ceil(Math.max(...ys)) + 1 - y });
  drawLifted(context2d(t.layer.canvas), t);
  const pixels = t.recorder.finish();
  const before = t.selection;
  const after = before && { ...before, shapes: before.shapes.map((shape) => shape.map((p) => placePoint(t, p))) };
  doc.selection = after;
  return {
    undo: () => {
      pixels?.undo();
      doc.selection = before;
    },
    redo: () => {
      pixels?.redo();
      doc.selection = after;
    },
    bytes: pixels?.bytes ?? 0,
  };
}

export type TransformHandle = "move" | "turn" | "nw" | "n" | "ne" | "e" | "se" | "s" | "sw" | "w";
const SIGNS: Record<string, [number, number]> = { nw: [-1, -1], n: [0, -1], ne: [1, -1], e: [1, 0], se: [1, 1], s: [0, 1], sw: [-1, 1], w: [-1, 0] };

/** The handles' positions in image pixels, for a view at `zoom`. */
export function handlePoints(t: Lifted, zoom: number): { handle: TransformHandle; p: Point }[] {
  const w = t.box.width * Math.abs(t.place.sx) * zoom;
  const h = t.box.height * Math.abs(t.place.sy) * zoom;
  const edges = w > EDGE_HANDLES_FROM && h > EDGE_HANDLES_FROM;
  const out: { handle: TransformHandle; p: Point }[] = [];
  const local = (lx: number, ly: number) => {
    const cos = Math.cos(t.place.angle);
    const sin = Math.sin(t.place.angle);
    return { x: t.place.cx + lx * cos - ly * sin, y: t.place.cy + lx * sin + ly * cos };
  };
  const hw = (t.box.width * t.place.sx) / 2;
  const hh = (t.box.height * t.place.sy) / 2;
  for (const [handle, [sx, sy]] of Object.entries(SIGNS)) {
    if (sx !== 0 && sy !== 0) out.push({ handle: handle as TransformHandle, p: local(sx * hw, sy * hh) });
    else if (edges) out.push({ handle: handle as TransformHandle, p: local(sx * hw, sy * hh) });
  }
  out.push({ handle: "turn", p: local(0, -Math.abs(hh) - KNOB_GAP / zoom) });
  return out;
}

/** The handle under the pointer (image pixels), "move" inside the box, or null. */
export function hitHandle(t: Lifted, p: Point, zoom: number): TransformHandle | null {
  for (const { handle, p: q } of handlePoints(t, zoom)) if (Math.hypot(p.x - q.x, p.y - q.y) * zoom <= HANDLE_HIT) return handle;
  const cos = Math.cos(-t.place.angle);
  const sin = Math.sin(-t.place.angle);
  const dx = p.x - t.place.cx;
  const dy = p.y - t.place.cy;
  const lx = dx * cos - dy * sin;
  const ly = dx * sin + dy * cos;
  return Math.abs(lx) <= Math.abs((t.box.width * t.place.sx) / 2) && Math.abs(ly) <= Math.abs((t.box.height * t.place.sy) / 2) ? "move" : null;
}

/** The place after dragging `handle` from `from` to `to` (image pixels), starting at `start`. */
export function dragPlace(t: Lifted, start: Place, handle: TransformHandle, from: Point, to: Point, shift: boolean): Place {
  if (handle === "move") return { ...start, cx: start.cx + to.x - from.x, cy: start.cy + to.y - from.y };
  if (handle === "turn") {
    let angle = Math.atan2(to.y - start.cy, to.x - start.cx) + Math.PI / 2;
    if (shift) angle = Math.round(angle / (Math.PI / 12)) * (Math.PI / 12);
    return { ...start, angle };
  }
  const [sx, sy] = SIGNS[handle]!;
  const cos = Math.cos(start.angle);
  const sin = Math.sin(start.angle);
  const w = t.box.width;
  const h = t.box.height;
  // The opposite side or corner stays where it is.
  const ax = start.cx + (-sx * w * start.sx * cos - -sy * h * start.sy * sin) / 2;
  const ay = start.cy + (-sx * w * start.sx * sin + -sy * h * start.sy * cos) / 2;
  const vx = (to.x - ax) * cos + (to.y - ay) * sin;
  const vy = -(to.x - ax) * sin + (to.y - ay) * cos;
  const least = 1 / Math.max(w, h);
  let nsx = sx !== 0 ? Math.max(least, (vx * sx) / w) : start.sx;
  let nsy = sy !== 0 ? Math.max(least, (vy * sy) / h) : start.sy;
  if (sx !== 0 && sy !== 0 && !shift) {
    const k = Math.max(nsx / start.sx, nsy / start.sy);
    nsx = start.sx * k;
    nsy = start.sy * k;
  }
  const cx = ax + ((sx * w * nsx) / 2) * cos - ((sy * h * nsy) / 2) * sin;
  const cy = ay + ((sx * w * nsx) / 2) * sin + ((sy * h * nsy) / 2) * cos;
  return { cx, cy, sx: nsx, sy: nsy, angle: start.angle };
}
