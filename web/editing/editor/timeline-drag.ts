// What a drag on the scene timeline sends: times snap to 0, the playhead,
// markers and other items' edges within 8 pixels, else to the frame grid;
// the middle of an item reorders inside a run of touching items or moves it;
// an edge rolls against a touching neighbour, else trims without ripple.
import type { EditOperation } from "../project/edits/apply";
import { itemEnd, snapToFrame, sourceEnd, speedOf } from "../project/items";
import type { Asset, Item, SceneStep, Track } from "../project/model";

export const SNAP_PX = 8;

export interface SnapContext {
  pxPerUs: number;
  fps: number;
  playhead: number;
  markers: readonly number[];
  edges: readonly number[];
}

/** The time snapped to the nearest point within 8 pixels, else to the frame grid. */
export function snapTime(time: number, ctx: SnapContext): number {
  let best: number | undefined;
  let bestPx = SNAP_PX + 1e-9;
  for (const point of [0, ctx.playhead, ...ctx.markers, ...ctx.edges]) {
    const px = Math.abs(point - time) * ctx.pxPerUs;
    if (px <= bestPx) {
      bestPx = px;
      best = point;
    }
  }
  if (best !== undefined) return best;
  const frame = 1_000_000 / ctx.fps;
  return Math.max(0, snapToFrame(time + frame / 2, ctx.fps));
}

/** Every item's start and end in the scene, but the dragged item's own. */
export function itemEdges(scene: SceneStep, except: string): number[] {
  const out: number[] = [];
  for (const track of [...scene.timeline.video, ...scene.timeline.audio]) {
    for (const item of track.items) if (item.id !== except) out.push(item.start, itemEnd(item));
  }
  return out;
}

const sorted = (track: Track) => [...track.items].sort((a, b) => a.start - b.start);

/** The run of touching items on the track that holds the item, in order. */
function runOf(track: Track, item: Item): Item[] {
  const list = sorted(track);
  let first = list.findIndex((other) => other.id === item.id);
  let last = first;
  while (first > 0 && itemEnd(list[first - 1]!) === list[first]!.start) first--;
  while (last < list.length - 1 && itemEnd(list[last]!) === list[last + 1]!.start) last++;
  return list.slice(first, last + 1);
}

/** The nearest start at or near `wanted` where the item fits between the others on the track. */
export function nearestFit(track: Track, item: Item, wanted: number): number {
  const others = sorted(track).filter((other) => other.id !== item.id);
  const gaps: [number, number][] = [];
  let at = 0;
  for (const other of others) {
    if (other.start > at) gaps.push([at, other.start]);
    at = Math.max(at, itemEnd(other));
  }
  gaps.push([at, Infinity]);
  let best = Math.max(0, wanted);
  let bestDistance = Infinity;
  for (const [from, to] of gaps) {
    if (to - from < item.duration) continue;
    const start = Math.min(Math.max(wanted, from), to - item.duration);
    const distance = Math.abs(start - wanted);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = start;
    }
  }
  return best;
}

/** The operation for moving an item's middle so it would start at `start`, over the track under the pointer. */
export function moveOp(scene: SceneStep, track: Track, item: Item, start: number, over: Track | undefined): EditOperation {
  const run = runOf(track, item);
  if (run.length >= 2 && (!over || over.id === track.id)) {
    const centre = start + item.duration / 2;
    const runStart = run[0]!.start;
    const runEnd = itemEnd(run[run.length - 1]!);
    if (centre > runStart && centre < runEnd) {
      const index = run.filter((other) => other.id !== item.id && other.start + other.duration / 2 < centre).length;
      return { op: "reorder", item: item.id, index };
    }
  }
  const sameKind = (a: Track) => scene.timeline.video.includes(a) === scene.timeline.video.includes(track);
  const target = over && sameKind(over) && !over.locked ? over : track;
  const fit = nearestFit(target, item, start);
  return target.id === track.id ? { op: "move", item: item.id, start: fit } : { op: "move", item: item.id, track: target.id, start: fit };
}

/** The operation for dragging an item's start or end edge to `to`. */
export function edgeOp(track: Track, item: Item, edge: "start" | "end", to: number, asset: Asset | undefined): EditOperation {
  const list = sorted(track);
  const index = list.findIndex((other) => other.id === item.id);
  const speed = speedOf(item);
  if (edge === "start") {
    const before = list[index - 1];
    if (before && itemEnd(before) === item.start && to < item.start) {
      const mediaStart = speed > 0 ? item.start - (item.sourceIn ?? 0) / speed : -Infinity;
      return { op: "roll", item: before.id, to: Math.round(Math.max(to, before.start + 1, mediaStart)) };
    }
    const floor = before ? itemEnd(before) : 0;
    return { op: "trim", item: item.id, edge: "start", to: Math.round(Math.min(Math.max(to, floor), itemEnd(item) - 1)) };
  }
  const after = list[index + 1];
  if (after && after.start === itemEnd(item) && to > itemEnd(item)) {
    const room = asset?.duration !== undefined && speed > 0 && item.kind !== "image" ? item.start + (asset.duration - (item.sourceIn ?? 0)) / speed : Infinity;
    return { op: "roll", item: item.id, to: Math.round(Math.min(to, itemEnd(after) - 1, room)) };
  }
  const ceiling = after ? after.start : Infinity;
  const media = asset?.duration !== undefined && speed > 0 && item.kind !== "image" && item.kind !== "title" ? item.start + (asset.duration - (item.sourceIn ?? 0)) / speed : Infinity;
  return { op: "trim", item: item.id, edge: "end", to: Math.round(Math.max(item.start + 1, Math.min(to, ceiling, media))) };
}

export { sourceEnd };
