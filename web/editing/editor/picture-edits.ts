// What the picture and position panels send: the changes of one "update" for
// a crop, a look, the key, the box or a keyframe, worked out from the item as
// it is and the time inside it that the playhead shows.
import { cameraBox } from "../project/create";
import { addKeyframe, boxAt, KEY_TOLERANCE, opacityAt, setBoxAt, setOpacityAt } from "../project/keyframes";
import type { Box, Crop, Item, Look, Transform } from "../project/model";

export type Changes = Record<string, unknown>;
export type CropSide = keyof Crop;

const round4 = (value: number) => Math.round(value * 10_000) / 10_000;
const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));
const wholeFrame: Transform = { x: 0, y: 0, width: 1, height: 1, fit: "contain" };

/** At most this much of the picture may be cut away across or down, so something always shows. */
export const MOST_CROPPED = 0.9;
/** The smallest box, as a share of the frame. */
export const SMALLEST_BOX = 0.02;

const isDefault = (t: Transform) =>
  t.x === 0 && t.y === 0 && t.width === 1 && t.height === 1 && t.fit === "contain" && t.radius === undefined && !t.turns && !t.mirrored && !t.crop;

/** A transform as it is stored: none when it says nothing beyond the whole frame. */
const stored = (transform: Transform | undefined, keyframes: Item["keyframes"]): Transform | null =>
  !transform || (isDefault(transform) && !keyframes?.length) ? null : transform;

/** The crop with one side set, kept so the opposite sides together cut at most `MOST_CROPPED`. */
export function cropChanges(item: Item, side: CropSide, value: number): Changes {
  const tr: Transform = { ...wholeFrame, ...item.transform };
  const crop: Crop = { top: 0, right: 0, bottom: 0, left: 0, ...tr.crop };
  const opposite: Record<CropSide, CropSide> = { top: "bottom", bottom: "top", left: "right", right: "left" };
  crop[side] = round4(clamp(value, 0, MOST_CROPPED - crop[opposite[side]]));
  const next: Transform = { ...tr, crop };
  if (!crop.top && !crop.right && !crop.bottom && !crop.left) delete next.crop;
  return { transform: stored(next, item.keyframes) };
}

export function removeCropChanges(item: Item): Changes {
  if (!item.transform?.crop) return {};
  const next: Transform = { ...item.transform };
  delete next.crop;
  return { transform: stored(next, item.keyframes) };
}

export type AdjustName = keyof NonNullable<Look["adjust"]>;
export type EffectName = "blur" | "pixelate" | "vignette";

/** The look with one colour adjustment (−100 to 100) or effect (0 to 100) set; null when nothing is left on. */
export function lookChanges(item: Item, name: AdjustName | EffectName, value: number): Changes {
  const look: Look = structuredClone(item.look ?? {});
  const v = Math.round(value);
  if (name === "blur" || name === "pixelate" || name === "vignette") {
    const effect = clamp(v, 0, 100);
    if (effect) look[name] = effect;
    else delete look[name];
  } else {
    const adjust = { ...look.adjust, [name]: clamp(v, -100, 100) };
    for (const key of Object.keys(adjust) as AdjustName[]) if (!adjust[key]) delete adjust[key];
    if (Object.keys(adjust).length) look.adjust = adjust;
    else delete look.adjust;
  }
  return { look: Object.keys(look).length ? look : null };
}

export const KEY_DEFAULTS = { green: "#00b140", blue: "#0047bb" } as const;
export const KEY_STRENGTH = 40;

/** The look with the background key on for a screen colour (or off), keeping its strength. */
export function keyChanges(item: Item, key: { color: string; strength?: number } | null): Changes {
  const look: Look = structuredClone(item.look ?? {});
  if (key) look.key = { color: key.color.toLowerCase(), strength: clamp(Math.round(key.strength ?? look.key?.strength ?? KEY_STRENGTH), 0, 100) };
  else delete look.key;
  return { look: Object.keys(look).length ? look : null };
}

/** Which screen a key colour is nearer: green or blue. */
export const screenOf = (color: string): "green" | "blue" => {
  const g = parseInt(color.slice(3, 5), 16);
  const b = parseInt(color.slice(5, 7), 16);
  return b > g ? "blue" : "green";
};

/** "Reset color and effects": everything but the key goes. */
export function resetLookChanges(item: Item): Changes {
  return { look: item.look?.key ? { key: { ...item.look.key } } : null };
}

// --- position ------------------------------------------------------------------------------------

/** The time inside the item that a scene time shows, kept within the item. */
export const localTime = (item: Item, at: number): number => clamp(Math.round(at - item.start), 0, item.duration);

/** A box kept on the frame: at least `SMALLEST_BOX` wide and high, at most twice the frame, some of it always inside. */
export function tidyBox(box: Box): Box {
  const width = clamp(box.width, SMALLEST_BOX, 2);
  const height = clamp(box.height, SMALLEST_BOX, 2);
  return {
    x: round4(clamp(box.x, SMALLEST_BOX - width, 1 - SMALLEST_BOX)),
    y: round4(clamp(box.y, SMALLEST_BOX - height, 1 - SMALLEST_BOX)),
    width: round4(width),
    height: round4(height),
  };
}

const positionOf = (next: Item): Changes => ({ transform: stored(next.transform, next.keyframes), keyframes: next.keyframes?.length ? next.keyframes : null });

/** The box shown at `at` (item time) set: the base box at the start or without keyframes, else that moment's keyframe. */
export function boxChanges(item: Item, at: number, box: Box): Changes {
  return positionOf(setBoxAt(item, at, tidyBox(box)));
}

export interface PositionPreset {
  label: string;
  box: Box;
}

/** A preset place; a clip moved into a corner takes the camera look (filled and rounded) when it had no box yet. */
export function presetChanges(item: Item, at: number, box: Box): Changes {
  const whole = box.x === 0 && box.y === 0 && box.width === 1 && box.height === 1;
  if (!item.transform && item.kind === "clip" && !whole) {
    const { x: _x, y: _y, width: _w, height: _h, ...look } = cameraBox();
    return boxChanges({ ...item, transform: { ...wholeFrame, ...look } }, at, box);
  }
  return boxChanges(item, at, box);
}

export const nearKeyframe = (item: Item, at: number): number => (item.keyframes ?? []).findIndex((key) => Math.abs(key.at - at) <= KEY_TOLERANCE);

export function addKeyframeChanges(item: Item, at: number): Changes {
  return positionOf(addKeyframe(item, at));
}

/** Without the keyframe at `at`; the start is always a keyframe and stays. */
export function removeKeyframeChanges(item: Item, at: number): Changes {
  const i = nearKeyframe(item, at);
  if (i < 0) return {};
  return positionOf({ ...item, keyframes: item.keyframes!.filter((_key, k) => k !== i) });
}

/** Without keyframes, the box and opacity held where the start has them. */
export function removeAllKeyframesChanges(item: Item): Changes {
  return { keyframes: null, transform: stored(item.transform, undefined) };
}

/** The keyframe time before or after `at` (the start counts as one), or undefined at the ends. */
export function neighbourKeyframe(item: Item, at: number, direction: -1 | 1): number | undefined {
  const times = [0, ...(item.keyframes ?? []).map((key) => key.at)];
  if (direction < 0) return [...times].reverse().find((time) => time < at - KEY_TOLERANCE);
  return times.find((time) => time > at + KEY_TOLERANCE);
}

/** How the keyframe at `at` is reached: "smooth" (eased) or "even" (one speed). */
export function easeChanges(item: Item, at: number, ease: "smooth" | "even"): Changes {
  const i = nearKeyframe(item, at);
  if (i < 0) return {};
  const keyframes = item.keyframes!.map((key, k) => {
    if (k !== i) return key;
    const next = { ...key };
    if (ease === "even") next.ease = "linear";
    else delete next.ease;
    return next;
  });
  return { keyframes };
}

/** The opacity shown at `at` set: the item's own without keyframes, else that moment's keyframe. */
export function opacityChanges(item: Item, at: number, opacity: number): Changes {
  const next = setOpacityAt(item, at, round4(clamp(opacity, 0, 1)));
  const changes: Changes = { opacity: next.opacity === undefined || next.opacity === 1 ? null : next.opacity };
  if (next.keyframes !== item.keyframes) changes["keyframes"] = next.keyframes?.length ? next.keyframes : null;
  return changes;
}

export { boxAt, opacityAt };
