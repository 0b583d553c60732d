// Lowering a sound item under the other sound of its scene.
import { assetById, hasSound, isMuted, itemEnd, speedOf } from "./items";
import type { Item, Project, SceneStep, VolumeChange } from "./model";

const JOIN = 616_000;
const RAMP = 300_000;
const START = 316_000;

/** The volume and volume changes that lower `item` by `factor` wherever something else in the scene makes sound. */
export function duckingFor(p: Project, scene: SceneStep, item: Item, factor: number): { volume: number; volumeChanges?: VolumeChange[] } {
  const volume = item.volume ?? 1;
  const ranges: [number, number][] = [];
  const add = (start: number, end: number) => {
    const from = Math.max(0, start - item.start);
    const to = Math.min(item.duration, end - item.start);
    if (to > from) ranges.push([from, to]);
  };
  for (const track of scene.timeline.video) {
    if (track.hidden) continue;
    for (const other of track.items) {
      if (other.id === item.id || other.kind !== "clip" || isMuted(other) || speedOf(other) <= 0 || !hasSound(assetById(p, other.asset))) continue;
      const offset = other.audioOffset ?? 0;
      add(other.start + offset, itemEnd(other) + offset);
    }
  }
  for (const track of scene.timeline.audio) {
    if (track.muted) continue;
    for (const other of track.items) if (other.id !== item.id && !isMuted(other)) add(other.start, itemEnd(other));
  }
  ranges.sort((a, b) => a[0] - b[0]);
  const merged: [number, number][] = [];
  for (const range of ranges) {
    const last = merged[merged.length - 1];
    if (last && range[0] - last[1] < JOIN) last[1] = Math.max(last[1], range[1]);
    else merged.push([...range]);
  }
  const low = Math.round(volume * factor * 100) / 100;
  let base = volume;
  const changes: VolumeChange[] = [];
  for (const [start, end] of merged) {
    if (start < START) base = low;
    else changes.push({ at: Math.max(1, start - RAMP), volume }, { at: start, volume: low });
    if (end + RAMP < item.duration) changes.push({ at: end, volume: low }, { at: end + RAMP, volume });
  }
  return changes.length ? { volume: base, volumeChanges: changes } : { volume: base };
}
