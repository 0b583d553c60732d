// Frame shapes and fitting boxes to a new frame.
import type { Box, Crop, Item, Transform } from "./model";
import { shapeById, shapes, type Shape, type ShapeId } from "./tables";

const even = (x: number) => Math.max(2, 2 * Math.round(x / 2));
const round4 = (x: number) => Math.round(x * 10_000) / 10_000;

export function shapeSize(shape: ShapeId | string, shortSide = 1080): { width: number; height: number } {
  const [w, h] = shapeById(shape).ratio;
  return w >= h ? { width: even((shortSide * w) / h), height: even(shortSide) } : { width: even(shortSide), height: even((shortSide * h) / w) };
}

export function shapeOf(size: { width: number; height: number }): Shape | undefined {
  const ratio = size.width / size.height;
  return shapes.find((shape) => Math.abs(Math.log(ratio / (shape.ratio[0] / shape.ratio[1]))) < 0.01);
}

/** A bake's size for a new frame, keeping the bake's short side. */
export function bakeSizeFor(frame: { width: number; height: number }, old: { width: number; height: number }): { width: number; height: number } {
  const short = Math.min(old.width, old.height);
  const scale = short / Math.min(frame.width, frame.height);
  return { width: even(frame.width * scale), height: even(frame.height * scale) };
}

interface Frame {
  width: number;
  height: number;
}

/** The box moved and scaled for a new frame: pictures keep their share of the area, text its share of the width. */
export function refitBox<B extends Box>(box: B, from: Frame, to: Frame, mode: "text" | "picture"): B {
  if (Math.abs(box.x) < 0.005 && Math.abs(box.y) < 0.005 && Math.abs(box.width - 1) < 0.01 && Math.abs(box.height - 1) < 0.01) return box;
  const oldShort = Math.min(from.width, from.height);
  const newShort = Math.min(to.width, to.height);
  const oldW = from.width / oldShort;
  const oldH = from.height / oldShort;
  const W = to.width / newShort;
  const H = to.height / newShort;
  const w = box.width * oldW;
  const h = box.height * oldH;
  let nw: number;
  let nh: number;
  if (mode === "picture") {
    const scale = Math.sqrt((W * H) / (oldW * oldH));
    nw = w * scale;
    nh = h * scale;
    const shrink = Math.min(1, W / nw, H / nh);
    nw *= shrink;
    nh *= shrink;
  } else {
    nw = Math.min(W, box.width * W);
    nh = Math.min(H, (w * h) / nw);
  }
  const place = (position: number, size: number, oldExtent: number, newSize: number, newExtent: number) => {
    const c = (position + size / 2) / oldExtent;
    let p: number;
    if (c < 0.4) p = position;
    else if (c > 0.6) p = newExtent - (oldExtent - position - size) - newSize;
    else p = c * newExtent - newSize / 2;
    return Math.min(Math.max(p, 0), Math.max(0, newExtent - newSize));
  };
  const x = place(box.x * oldW, w, oldW, nw, W);
  const y = place(box.y * oldH, h, oldH, nh, H);
  return { ...box, x: round4(x / W), y: round4(y / H), width: round4(nw / W), height: round4(nh / H) };
}

/** The item with its box and every keyframe box fitted to a new frame. */
export function refitItem(item: Item, from: Frame, to: Frame): Item {
  const mode = item.kind === "title" ? "text" : "picture";
  const out: Item = { ...item };
  if (item.transform) out.transform = refitBox(item.transform, from, to, mode);
  if (item.keyframes) out.keyframes = item.keyframes.map((key) => ({ ...key, box: refitBox(key.box, from, to, mode) }));
  return out;
}

const isWholeFrame = (t: Transform) =>
  t.x === 0 && t.y === 0 && t.width === 1 && t.height === 1 && t.fit === "contain" && t.radius === undefined && !t.turns && !t.mirrored && !t.crop;

/** Drops what equals the default, so stored transforms stay minimal. */
function tidyTransform(item: Item): Item {
  const out = { ...item };
  if (out.transform) {
    const tr = { ...out.transform };
    if (!tr.turns) delete tr.turns;
    if (!tr.mirrored) delete tr.mirrored;
    out.transform = tr;
    if (isWholeFrame(tr) && !out.keyframes?.length) delete out.transform;
  }
  return out;
}

const rotateCrop = (crop: Crop, clockwise: boolean): Crop =>
  clockwise
    ? { top: crop.left, right: crop.top, bottom: crop.right, left: crop.bottom }
    : { top: crop.right, right: crop.bottom, bottom: crop.left, left: crop.top };

/** The item's picture turned a quarter clockwise or anticlockwise, its box re-fitted to the turned picture. */
export function turnItem(item: Item, clockwise: boolean, frame: Frame): Item {
  const tr: Transform = { x: 0, y: 0, width: 1, height: 1, fit: "contain", ...item.transform };
  const step = clockwise !== !!tr.mirrored ? 1 : 3;
  const turns = ((tr.turns ?? 0) + step) % 4;
  const next: Transform = { ...tr, turns };
  if (tr.crop) next.crop = rotateCrop(tr.crop, clockwise);
  const whole = Math.abs(tr.x) < 0.005 && Math.abs(tr.y) < 0.005 && Math.abs(tr.width - 1) < 0.01 && Math.abs(tr.height - 1) < 0.01;
  if (!whole && !item.keyframes?.length) {
    let pw = tr.height * frame.height;
    let ph = tr.width * frame.width;
    const cx = (tr.x + tr.width / 2) * frame.width;
    const cy = (tr.y + tr.height / 2) * frame.height;
    const shrink = Math.min(1, frame.width / pw, frame.height / ph);
    pw *= shrink;
    ph *= shrink;
    const x = Math.min(Math.max(cx - pw / 2, 0), frame.width - pw);
    const y = Math.min(Math.max(cy - ph / 2, 0), frame.height - ph);
    Object.assign(next, { x: round4(x / frame.width), y: round4(y / frame.height), width: round4(pw / frame.width), height: round4(ph / frame.height) });
  }
  return tidyTransform({ ...item, transform: next });
}

export function mirrorItem(item: Item, vertical: boolean): Item {
  const tr: Transform = { x: 0, y: 0, width: 1, height: 1, fit: "contain", ...item.transform };
  const next: Transform = { ...tr, mirrored: !tr.mirrored };
  if (vertical) {
    next.turns = ((tr.turns ?? 0) + 2) % 4;
    if (tr.crop) next.crop = { ...tr.crop, top: tr.crop.bottom, bottom: tr.crop.top };
  } else if (tr.crop) next.crop = { ...tr.crop, left: tr.crop.right, right: tr.crop.left };
  return tidyTransform({ ...item, transform: next });
}

export function clearTurn(item: Item): Item {
  if (!item.transform) return item;
  const tr = { ...item.transform };
  delete tr.turns;
  delete tr.mirrored;
  return tidyTransform({ ...item, transform: tr });
}
