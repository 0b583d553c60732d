// What the sound panel sends for a sound's volume over time: the changes of one "update" for
// the level at the playhead, a point added, moved, set or removed, worked out from the item as
// it is. Also the line the timeline draws along the item.
import { addVolumeChange, KEY_TOLERANCE, setVolumeAt, volumeAt } from "../project/keyframes";
import type { Item, VolumeChange } from "../project/model";

export type Changes = Record<string, unknown>;

/** The loudest a sound may be set, as a share of its own level. */
export const MOST_VOLUME = 2;

const tidy = (volume: number) => Math.round(Math.min(MOST_VOLUME, Math.max(0, Number.isFinite(volume) ? volume : 1)) * 100) / 100;
const sorted = (changes: VolumeChange[]) => [...changes].sort((a, b) => a.at - b.at);
const stored = (changes: VolumeChange[]) => (changes.length ? sorted(changes) : null);

/** The volume at the playhead `at` (item time): the base volume without points, else the point there (made when needed). */
export function levelChanges(item: Item, at: number, volume: number): Changes {
  const next = setVolumeAt(item, at, tidy(volume));
  return { volume: next.volume ?? 1, volumeChanges: next.volumeChanges ?? null };
}

/** A point at `at` with the volume heard there; null where the start or another point already is, or past the end. */
export function addPointChanges(item: Item, at: number): Changes | null {
  if (at > item.duration) return null;
  const next = addVolumeChange(item, Math.round(at));
  return next === item ? null : { volumeChanges: next.volumeChanges };
}

/**
 * The point `index` moved to `at`, kept inside the item. It takes the place of a point it lands
 * on; moved to the start, it becomes the item's own volume.
 */
export function movePointChanges(item: Item, index: number, at: number): Changes {
  const changes = item.volumeChanges ?? [];
  const moved = changes[index];
  if (!moved) return {};
  const to = Math.round(Math.min(item.duration, Math.max(0, at)));
  const rest = changes.filter((c, i) => i !== index && Math.abs(c.at - to) > KEY_TOLERANCE);
  if (to < KEY_TOLERANCE) return { volume: moved.volume, volumeChanges: stored(rest) };
  return { volumeChanges: stored([...rest, { at: to, volume: moved.volume }]) };
}

export function pointVolumeChanges(item: Item, index: number, volume: number): Changes {
  const changes = item.volumeChanges ?? [];
  if (!changes[index]) return {};
  return { volumeChanges: changes.map((c, i) => (i === index ? { at: c.at, volume: tidy(volume) } : c)) };
}

export function removePointChanges(item: Item, index: number): Changes {
  return { volumeChanges: stored((item.volumeChanges ?? []).filter((_, i) => i !== index)) };
}

/** Whether the timeline draws a volume line on the item: it has points, or a level other than its own. */
export const showsVolume = (item: Item): boolean => (item.kind === "sound" || item.kind === "clip") && (!!item.volumeChanges?.length || (item.volume ?? 1) !== 1);

/**
 * The volume line across an item drawn `width` by `height` pixels, as SVG polyline points: the
 * start at the item's volume, each point, then flat to the end. The top is `MOST_VOLUME`.
 */
export function volumeLine(item: Item, width: number, height: number): { x: number; y: number }[] {
  const length = Math.max(1, item.duration);
  const y = (volume: number) => Math.round((1 - Math.min(MOST_VOLUME, Math.max(0, volume)) / MOST_VOLUME) * height * 10) / 10;
  const x = (at: number) => Math.round((Math.min(length, at) / length) * width * 10) / 10;
  const out = [{ x: 0, y: y(item.volume ?? 1) }];
  for (const change of item.volumeChanges ?? []) {
    if (change.at >= length) break;
    out.push({ x: x(change.at), y: y(change.volume) });
  }
  // A point past a shortened item still bends the line up to the item's end.
  out.push({ x: width, y: y(volumeAt(item, length)) });
  return out;
}
