// Keyframed boxes and opacity, and volume changes, on an item's own clock.
import type { Box, Item, Keyframe, VolumeChange } from "./model";

/** How close a time must be to a keyframe to count as that keyframe. */
export const KEY_TOLERANCE = 16_000;

const fullBox: Box = { x: 0, y: 0, width: 1, height: 1 };
const round = (value: number, places: number) => Math.round(value * 10 ** places) / 10 ** places;

export function ease(t: number, kind?: string): number {
  const c = Math.min(1, Math.max(0, t));
  return kind === "linear" ? c : c * c * (3 - 2 * c);
}

export const baseBox = (item: Item): Box => {
  const tr = item.transform;
  return tr ? { x: tr.x, y: tr.y, width: tr.width, height: tr.height } : { ...fullBox };
};

export function boxAt(item: Item, at: number): Box {
  const keys = item.keyframes ?? [];
  let prevAt = 0;
  let prev = baseBox(item);
  for (const key of keys) {
    if (at < key.at) {
      const k = ease((at - prevAt) / (key.at - prevAt || 1), key.ease);
      const mix = (a: number, b: number) => a + (b - a) * k;
      return { x: mix(prev.x, key.box.x), y: mix(prev.y, key.box.y), width: mix(prev.width, key.box.width), height: mix(prev.height, key.box.height) };
    }
    prevAt = key.at;
    prev = key.box;
  }
  return { ...prev };
}

/** The opacity at each keyframe, carried forward where a keyframe has none. */
function carriedOpacities(item: Item): number[] {
  let value = item.opacity ?? 1;
  return (item.keyframes ?? []).map((key) => (value = key.opacity ?? value));
}

export function opacityAt(item: Item, at: number): number {
  const keys = item.keyframes ?? [];
  const values = carriedOpacities(item);
  let prevAt = 0;
  let prev = item.opacity ?? 1;
  for (let i = 0; i < keys.length; i++) {
    const key = keys[i]!;
    if (at < key.at) return prev + (values[i]! - prev) * ease((at - prevAt) / (key.at - prevAt || 1), key.ease);
    prevAt = key.at;
    prev = values[i]!;
  }
  return prev;
}

export const opacityVaries = (item: Item): boolean => carriedOpacities(item).some((value) => value !== (item.opacity ?? 1));

/** The base position with the largest width and height any keyframe reaches. */
export function keyframeBound(item: Item): Box {
  const base = baseBox(item);
  let width = base.width;
  let height = base.height;
  for (const key of item.keyframes ?? []) {
    width = Math.max(width, key.box.width);
    height = Math.max(height, key.box.height);
  }
  return { x: base.x, y: base.y, width, height };
}

const nearKey = (keys: readonly Keyframe[], at: number) => keys.findIndex((key) => Math.abs(key.at - at) <= KEY_TOLERANCE);

/** The item with its box at `at` set: the base box near the start or without keyframes, else a keyframe. */
export function setBoxAt(item: Item, at: number, box: Box): Item {
  const keys = item.keyframes ?? [];
  if (keys.length === 0 || at < KEY_TOLERANCE) {
    return { ...item, transform: { fit: "contain", ...item.transform, ...box } };
  }
  const next = keys.map((key) => ({ ...key }));
  const i = nearKey(next, at);
  if (i >= 0) next[i] = { ...next[i]!, box: { ...box } };
  else next.push({ at, box: { ...box } });
  next.sort((a, b) => a.at - b.at);
  return { ...item, keyframes: next };
}

/** The item with a keyframe added at `at` holding what shows there; unchanged near the start or an existing keyframe. */
export function addKeyframe(item: Item, at: number): Item {
  const keys = item.keyframes ?? [];
  if (at < KEY_TOLERANCE || nearKey(keys, at) >= 0) return item;
  const b = boxAt(item, at);
  const key: Keyframe = {
    at,
    box: { x: round(b.x, 3), y: round(b.y, 3), width: round(b.width, 3), height: round(b.height, 3) },
    opacity: round(opacityAt(item, at), 3),
  };
  return { ...item, keyframes: [...keys, key].sort((a, b) => a.at - b.at) };
}

export function setOpacityAt(item: Item, at: number, opacity: number): Item {
  const keys = item.keyframes ?? [];
  const values = carriedOpacities(item);
  if (keys.length === 0 || at < KEY_TOLERANCE) {
    const out: Item = { ...item, opacity };
    if (opacityVaries(item)) out.keyframes = keys.map((key, i) => ({ ...key, opacity: values[i]! }));
    return out;
  }
  let next: Keyframe[] = keys.map((key, i) => ({ ...key, opacity: values[i]! }));
  let i = nearKey(next, at);
  if (i < 0) {
    const withKey = addKeyframe({ ...item, keyframes: next }, at);
    next = (withKey.keyframes ?? []).map((key) => ({ ...key }));
    i = nearKey(next, at);
  }
  next[i] = { ...next[i]!, opacity };
  return { ...item, keyframes: next };
}

/** Keyframes and volume changes after the item's start moved by `d` (later when positive). */
export function rebaseKeys(item: Item, d: number): Item {
  if (d === 0) return item;
  const out: Item = { ...item };
  if (item.keyframes?.length) {
    if (d > 0) {
      const box = boxAt(item, d);
      const varies = opacityVaries(item);
      const opacity = opacityAt(item, d);
      out.transform = { fit: "contain", ...item.transform, ...box };
      if (varies) out.opacity = opacity;
      const values = carriedOpacities(item);
      const kept = item.keyframes
        .map((key, i) => ({ ...key, opacity: varies ? values[i]! : key.opacity, at: key.at - d }))
        .filter((key) => key.at > 0)
        .map((key) => (key.opacity === undefined ? (delete key.opacity, key) : key));
      if (kept.length) out.keyframes = kept;
      else delete out.keyframes;
    } else out.keyframes = item.keyframes.map((key) => ({ ...key, at: key.at - d }));
  }
  if (item.volumeChanges?.length) {
    if (d > 0) {
      out.volume = volumeAt(item, d);
      const kept = item.volumeChanges.map((c) => ({ ...c, at: c.at - d })).filter((c) => c.at > 0);
      if (kept.length) out.volumeChanges = kept;
      else delete out.volumeChanges;
    } else out.volumeChanges = item.volumeChanges.map((c) => ({ ...c, at: c.at - d }));
  }
  return out;
}

export function volumeAt(item: Item, at: number): number {
  let prevAt = 0;
  let prev = item.volume ?? 1;
  for (const change of item.volumeChanges ?? []) {
    if (at < change.at) return round(prev + ((change.volume - prev) * (at - prevAt)) / (change.at - prevAt || 1), 2);
    prevAt = change.at;
    prev = change.volume;
  }
  return prev;
}

export function setVolumeAt(item: Item, at: number, volume: number): Item {
  const changes = item.volumeChanges ?? [];
  const value = round(volume, 2);
  if (changes.length === 0 || at < KEY_TOLERANCE) return { ...item, volume: value };
  const next: VolumeChange[] = changes.map((c) => ({ ...c }));
  const i = next.findIndex((c) => Math.abs(c.at - at) <= KEY_TOLERANCE);
  if (i >= 0) next[i] = { at: next[i]!.at, volume: value };
  else next.push({ at, volume: value });
  next.sort((a, b) => a.at - b.at);
  return { ...item, volumeChanges: next };
}

export function addVolumeChange(item: Item, at: number): Item {
  const changes = item.volumeChanges ?? [];
  if (at < KEY_TOLERANCE || changes.some((c) => Math.abs(c.at - at) <= KEY_TOLERANCE)) return item;
  return { ...item, volumeChanges: [...changes, { at, volume: volumeAt(item, at) }].sort((a, b) => a.at - b.at) };
}
