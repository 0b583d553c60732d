// The timeline rules the edit operations share: cutting a piece out of an
// item, splitting, overwriting a span, rippling time in and out, and the room
// media leaves for a transition. They change the (copied) project in place.
import { assetById, itemEnd, sourceAt, sourceEnd, toTimeline } from "../items";
import { rebaseKeys } from "../keyframes";
import { newId, own, setOwn, type Item, type Project, type SceneStep, type Track } from "../model";

export const playsMedia = (item: Item): boolean => item.kind === "clip" || item.kind === "sound";

/** Fades no longer than the item. */
export function cutFades(item: Item): Item {
  if (item.fadeIn !== undefined) item.fadeIn = Math.min(item.fadeIn, item.duration);
  if (item.fadeOut !== undefined) item.fadeOut = Math.min(item.fadeOut, item.duration);
  return item;
}

/** The stretch [t1, t2) of an item as an item of its own with the given id. */
export function cutPiece(item: Item, t1: number, t2: number, id: string): Item {
  let piece: Item = { ...item, id };
  if (playsMedia(item)) piece.sourceIn = sourceAt(item, t1);
  piece = rebaseKeys(piece, t1 - item.start);
  piece.start = t1;
  piece.duration = t2 - t1;
  if (t1 !== item.start) delete piece.fadeIn;
  if (t2 !== itemEnd(item)) delete piece.fadeOut;
  if (item.kind === "title" && item.animate) {
    const animate = { ...item.animate };
    if (t1 !== item.start) delete animate.in;
    if (t2 !== itemEnd(item)) delete animate.out;
    if (animate.in || animate.out) piece.animate = animate;
    else delete piece.animate;
  }
  return cutFades(piece);
}

const moveTransitionsFrom = (track: Track, from: string, to: string) => {
  for (const transition of track.transitions) if (transition.from === from) transition.from = to;
};

/** Splits the item at `at` on its track; answers the later piece. */
export function splitItem(track: Track, item: Item, at: number): Item {
  const before = cutPiece(item, item.start, at, item.id);
  const after = cutPiece(item, at, itemEnd(item), newId());
  track.items.splice(track.items.indexOf(item), 1, before, after);
  moveTransitionsFrom(track, item.id, after.id);
  return after;
}

/** Clears [t1, t2) on the track of every item but `except`. */
export function overwrite(track: Track, t1: number, t2: number, except?: string): void {
  if (t2 <= t1) return;
  const out: Item[] = [];
  for (const item of track.items) {
    const end = itemEnd(item);
    if (item.id === except || end <= t1 || item.start >= t2) {
      out.push(item);
      continue;
    }
    const keepBefore = item.start < t1;
    if (keepBefore) out.push(cutPiece(item, item.start, t1, item.id));
    if (end > t2) {
      const id = keepBefore ? newId() : item.id;
      out.push(cutPiece(item, t2, end, id));
      if (keepBefore) moveTransitionsFrom(track, item.id, id);
    }
  }
  track.items = out;
}

/** The tracks a ripple on `edited` moves: unlocked ones that are edited or don't ignore ripples. */
export function rippleTracks(scene: SceneStep, edited: ReadonlySet<string>): Track[] {
  return [...scene.timeline.video, ...scene.timeline.audio].filter((track) => !track.locked && (edited.has(track.id) || !track.ignoreRipple));
}

function sceneCues(p: Project, scene: SceneStep, change: (cues: { start: number; end: number }[]) => void): void {
  for (const captions of p.captions) {
    const cues = own(captions.byScene, scene.id);
    if (cues) change(cues);
  }
}

export function insertTime(p: Project, scene: SceneStep, tracks: readonly Track[], at: number, d: number): void {
  if (!(d > 0)) return;
  for (const track of tracks) {
    for (const item of [...track.items]) if (item.start < at && itemEnd(item) > at) splitItem(track, item, at);
    for (const item of track.items) if (item.start >= at) item.start += d;
  }
  for (const marker of scene.timeline.markers) if (marker.at >= at) marker.at += d;
  sceneCues(p, scene, (cues) => {
    for (const cue of cues) {
      if (cue.start >= at) cue.start += d;
      if (cue.end > at) cue.end += d;
    }
  });
}

export function removeTime(p: Project, scene: SceneStep, tracks: readonly Track[], t1: number, t2: number): void {
  const a = t2 - t1;
  if (!(a > 0)) return;
  for (const track of tracks) {
    const out: Item[] = [];
    for (const item of track.items) {
      const end = itemEnd(item);
      if (end <= t1) out.push(item);
      else if (item.start >= t2) out.push({ ...item, start: item.start - a });
      else if ((item.kind === "image" || item.kind === "title") && item.start <= t1 && end >= t2) out.push(cutFades({ ...item, duration: item.duration - a }));
      else {
        const keepBefore = item.start < t1;
        if (keepBefore) out.push(cutPiece(item, item.start, t1, item.id));
        if (end > t2) {
          const id = keepBefore ? newId() : item.id;
          out.push({ ...cutPiece(item, t2, end, id), start: t1 });
          if (keepBefore) moveTransitionsFrom(track, item.id, id);
        }
      }
    }
    track.items = out;
  }
  const shift = (time: number) => (time <= t1 ? time : time >= t2 ? time - a : t1);
  for (const marker of scene.timeline.markers) marker.at = shift(marker.at);
  for (const captions of p.captions) {
    const cues = own(captions.byScene, scene.id);
    if (!cues) continue;
    const kept = cues
      .filter((cue) => !(cue.start >= t1 && cue.end <= t2))
      .map((cue) => ({ ...cue, start: shift(cue.start), end: shift(cue.end) }))
      .filter((cue) => cue.end > cue.start);
    setOwn(captions.byScene, scene.id, kept);
  }
}

/** The item that starts exactly where `item` ends on the track. */
export const nextTouching = (track: Track, item: Item): Item | undefined => track.items.find((other) => other !== item && other.start === itemEnd(item));

/** How long a transition from `item` into the item after it may be. */
export function transitionRoom(p: Project, track: Track, item: Item): number {
  const next = nextTouching(track, item);
  if (!next) return 0;
  const duration = assetById(p, item.asset)?.duration;
  const after = playsMedia(item) && duration !== undefined ? toTimeline(item, duration - sourceEnd(item)) : Infinity;
  const before = playsMedia(next) ? toTimeline(next, next.sourceIn ?? 0) : Infinity;
  return Math.max(0, Math.min(2 * Math.min(after, before), item.duration, next.duration));
}

/** Caps or removes the transitions that touch an item, to what the media now allows. */
export function capTransitions(p: Project, track: Track, itemId: string): void {
  track.transitions = track.transitions.flatMap((transition) => {
    if (transition.from !== itemId && transition.to !== itemId) return [transition];
    const from = track.items.find((item) => item.id === transition.from);
    const room = from ? transitionRoom(p, track, from) : 0;
    return room > 0 ? [{ ...transition, duration: Math.min(transition.duration, room) }] : [];
  });
}

/** What every edit ends with: no empty items, items in order, transitions only on cuts, images that follow the scene re-fitted. */
export function cleanScene(scene: SceneStep): void {
  const tracks = [...scene.timeline.video, ...scene.timeline.audio];
  for (const track of tracks) {
    track.items = track.items.filter((item) => item.duration > 0).sort((a, b) => a.start - b.start);
    track.transitions = track.transitions.filter((transition) => {
      const from = track.items.find((item) => item.id === transition.from);
      const to = track.items.find((item) => item.id === transition.to);
      return !!from && !!to && itemEnd(from) === to.start;
    });
  }
  let mediaEnd = 0;
  for (const track of tracks) for (const item of track.items) if (playsMedia(item)) mediaEnd = Math.max(mediaEnd, itemEnd(item));
  for (const track of scene.timeline.video) {
    track.items.forEach((item, i) => {
      if (item.kind !== "image" || !item.fitScene) return;
      let duration = mediaEnd > item.start ? mediaEnd - item.start : 5_000_000;
      const next = track.items[i + 1];
      if (next) duration = Math.min(duration, next.start - item.start);
      if (duration > 0) {
        item.duration = duration;
        cutFades(item);
      }
    });
  }
}
