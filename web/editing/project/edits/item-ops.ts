// Edit operations on items: placing, moving, trimming, splitting, speed,
// transitions and the rest that change what plays on a track.
import { t } from "../../../i18n/index";
import { assetById, hasSound, isMuted, itemEnd, MAX_SPEED, MIN_SPEED, sourceAt, speedOf, toSource, toTimeline } from "../items";
import { rebaseKeys } from "../keyframes";
import { copy, newId, type Item, type Look, type Project, type SceneStep, type Track } from "../model";
import { checkPlacing, itemToEdit, refuse, sceneToEdit, trackToEdit } from "./context";
import {
  capTransitions,
  cutFades,
  insertTime,
  nextTouching,
  overwrite,
  playsMedia,
  removeTime,
  rippleTracks,
  splitItem,
  transitionRoom,
} from "./timeline-rules";

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type Op = { op: string } & Record<string, any>;

const assetDuration = (p: Project, item: Item) => assetById(p, item.asset)?.duration;

export function place(p: Project, op: Op): void {
  const { scene, track } = trackToEdit(p, op["track"]);
  const item = copy(op["item"] as Item);
  checkPlacing(p, scene, track, item);
  if (op["ripple"]) insertTime(p, scene, rippleTracks(scene, new Set([track.id])), item.start, item.duration);
  overwrite(track, item.start, itemEnd(item));
  track.items.push(item);
}

export function move(p: Project, op: Op): void {
  const { track: from, item } = itemToEdit(p, op["item"]);
  from.items = from.items.filter((other) => other !== item);
  const target = op["track"] !== undefined ? trackToEdit(p, op["track"]) : { scene: sceneOfTrack(p, from), track: from };
  const moved: Item = { ...item, start: Math.max(0, Number(op["start"]) || 0) };
  checkPlacing(p, target.scene, target.track, moved);
  overwrite(target.track, moved.start, itemEnd(moved));
  target.track.items.push(moved);
}

function sceneOfTrack(p: Project, track: Track): SceneStep {
  for (const step of p.flow.nodes) {
    if (step.type !== "scene") continue;
    const scene = step as SceneStep;
    if (scene.timeline.video.includes(track) || scene.timeline.audio.includes(track)) return scene;
  }
  return refuse(t("That track doesn't exist."));
}

export function reorder(p: Project, op: Op): void {
  const { track, item } = itemToEdit(p, op["item"]);
  const sorted = [...track.items].sort((a, b) => a.start - b.start);
  let first = sorted.indexOf(item);
  let last = first;
  while (first > 0 && itemEnd(sorted[first - 1]!) === sorted[first]!.start) first--;
  while (last < sorted.length - 1 && itemEnd(sorted[last]!) === sorted[last + 1]!.start) last++;
  const run = sorted.slice(first, last + 1);
  const begin = run[0]!.start;
  run.splice(run.indexOf(item), 1);
  const index = Math.min(Math.max(0, Math.trunc(Number(op["index"]) || 0)), run.length);
  run.splice(index, 0, item);
  let at = begin;
  for (const member of run) {
    member.start = at;
    at += member.duration;
  }
}

export function trim(p: Project, op: Op): void {
  const { scene, track, item } = itemToEdit(p, op["item"]);
  const ripple = !!op["ripple"];
  const to = Number(op["to"]);
  const start = item.start;
  const end = itemEnd(item);
  const tracks = () => rippleTracks(scene, new Set([track.id]));
  if (op["edge"] === "start") {
    let earliest = playsMedia(item) ? start - toTimeline(item, item.sourceIn ?? 0) : -Infinity;
    if (!ripple) earliest = Math.max(earliest, 0);
    const at = Math.min(Math.max(to, earliest), end - 1);
    if (at === start) return;
    if (ripple && at > start) removeTime(p, scene, tracks(), start, at);
    else if (ripple) {
      const d = start - at;
      insertTime(p, scene, tracks(), start, d);
      Object.assign(item, rebaseKeys(item, -d), { start, duration: item.duration + d });
      if (playsMedia(item)) item.sourceIn = (item.sourceIn ?? 0) - toSource(item, d);
    } else {
      const before = { ...item };
      Object.assign(item, rebaseKeys(item, at - start), { start: at, duration: end - at });
      if (playsMedia(item)) item.sourceIn = sourceAt(before, at);
      if (at < start) overwrite(track, at, start, item.id);
    }
  } else {
    const duration = assetDuration(p, item);
    const latest = playsMedia(item) && duration !== undefined ? start + toTimeline(item, duration - (item.sourceIn ?? 0)) : Infinity;
    const at = Math.max(Math.min(to, latest), start + 1);
    if (at === end) return;
    if (ripple && at < end) removeTime(p, scene, tracks(), at, end);
    else if (ripple) {
      insertTime(p, scene, tracks(), end, at - end);
      item.duration = at - start;
    } else {
      item.duration = at - start;
      if (at > end) overwrite(track, end, at, item.id);
    }
  }
  for (const edited of track.items) {
    if (edited.id !== item.id) continue;
    if (edited.kind === "image") delete edited.fitScene;
    cutFades(edited);
  }
}

export function split(p: Project, op: Op): void {
  const { track, item } = itemToEdit(p, op["item"]);
  const at = Number(op["at"]);
  if (!(at > item.start && at < itemEnd(item))) refuse(t("Split somewhere inside the item."));
  splitItem(track, item, at);
}

export function splitAll(p: Project, op: Op): void {
  const scene = sceneToEdit(p, op["scene"]);
  const at = Number(op["at"]);
  let split = 0;
  for (const track of [...scene.timeline.video, ...scene.timeline.audio]) {
    if (track.locked) continue;
    for (const item of [...track.items]) {
      if (item.start < at && itemEnd(item) > at) {
        splitItem(track, item, at);
        split++;
      }
    }
  }
  if (split === 0) refuse(t("Nothing plays there to cut."));
}

export function roll(p: Project, op: Op): void {
  const { track, item } = itemToEdit(p, op["item"]);
  const next = nextTouching(track, item) ?? refuse(t("A roll needs an item right after this one."));
  let cut = Math.round(Number(op["to"]));
  let low = item.start + 1;
  if (playsMedia(next)) low = Math.max(low, next.start - toTimeline(next, next.sourceIn ?? 0));
  let high = itemEnd(next) - 1;
  const duration = assetDuration(p, item);
  if (playsMedia(item) && duration !== undefined) high = Math.min(high, item.start + toTimeline(item, duration - (item.sourceIn ?? 0)));
  cut = Math.min(Math.max(cut, low), high);
  const delta = cut - itemEnd(item);
  if (delta === 0) return;
  item.duration += delta;
  const before = { ...next };
  Object.assign(next, rebaseKeys(next, delta), { start: next.start + delta, duration: next.duration - delta });
  if (playsMedia(next)) next.sourceIn = sourceAt(before, cut);
  for (const edited of [item, next]) {
    delete edited.fitScene;
    cutFades(edited);
  }
  track.transitions = track.transitions.flatMap((transition) => {
    if (transition.from !== item.id) return [transition];
    const room = transitionRoom(p, track, item);
    return room > 0 ? [{ ...transition, duration: Math.min(transition.duration, room) }] : [];
  });
}

export function slip(p: Project, op: Op): void {
  const { item } = itemToEdit(p, op["item"]);
  if (!playsMedia(item)) refuse(t("Only clips and audio play part of a file."));
  const duration = assetDuration(p, item);
  let sourceIn = Math.max(0, Number(op["sourceIn"]) || 0);
  if (duration !== undefined) sourceIn = Math.min(sourceIn, duration - 1);
  item.sourceIn = sourceIn;
  if (duration !== undefined) item.duration = Math.min(item.duration, toTimeline(item, duration - sourceIn));
  cutFades(item);
}

export function speed(p: Project, op: Op): void {
  const { scene, track, item } = itemToEdit(p, op["item"]);
  if (!playsMedia(item)) refuse(t("Only clips and audio have a speed."));
  const old = speedOf(item);
  if (old === 0) refuse(t("A held frame doesn't play. Change its length instead."));
  const value = Number(op["speed"]);
  if (!(value >= MIN_SPEED && value <= MAX_SPEED)) refuse(t("The speed must be between {MIN_SPEED}× and {MAX_SPEED}×.", [MIN_SPEED, MAX_SPEED]));
  if (value === old) return;
  const media = toSource(item, item.duration);
  const oldEnd = itemEnd(item);
  const length = Math.max(1, Math.round(media / value));
  const scale = old / value;
  if (value === 1) delete item.speed;
  else item.speed = value;
  if (item.kind === "clip" && item.keyframes) item.keyframes = item.keyframes.map((key) => ({ ...key, at: Math.round(key.at * scale) }));
  if (item.volumeChanges) item.volumeChanges = item.volumeChanges.map((change) => ({ ...change, at: Math.round(change.at * scale) }));
  const ripple = !!op["ripple"];
  const newEnd = item.start + length;
  if (newEnd > oldEnd) {
    if (ripple) insertTime(p, scene, rippleTracks(scene, new Set([track.id])), oldEnd, newEnd - oldEnd);
    item.duration = length;
    overwrite(track, oldEnd, newEnd, item.id);
  } else {
    item.duration = length;
    if (ripple && newEnd < oldEnd) removeTime(p, scene, rippleTracks(scene, new Set([track.id])), newEnd, oldEnd);
  }
  cutFades(item);
  capTransitions(p, track, item.id);
}

export function remove(p: Project, op: Op): void {
  const ids: string[] = Array.isArray(op["items"]) ? op["items"] : [];
  const found = ids.map((id) => itemToEdit(p, id));
  const spans = new Map<SceneStep, { tracks: Set<string>; spans: [number, number][] }>();
  for (const { scene, track, item } of found) {
    track.items = track.items.filter((other) => other.id !== item.id);
    const entry = spans.get(scene) ?? { tracks: new Set<string>(), spans: [] };
    entry.tracks.add(track.id);
    entry.spans.push([item.start, itemEnd(item)]);
    spans.set(scene, entry);
  }
  if (!op["ripple"]) return;
  for (const [scene, entry] of spans) {
    const merged: [number, number][] = [];
    for (const span of entry.spans.sort((a, b) => a[0] - b[0])) {
      const last = merged[merged.length - 1];
      if (last && span[0] <= last[1]) last[1] = Math.max(last[1], span[1]);
      else merged.push([...span]);
    }
    const tracks = rippleTracks(scene, entry.tracks);
    for (const [t1, t2] of merged.reverse()) removeTime(p, scene, tracks, t1, t2);
  }
}

export function closeGap(p: Project, op: Op): void {
  const { scene, track } = trackToEdit(p, op["track"]);
  const at = Number(op["at"]);
  const sorted = [...track.items].sort((a, b) => a.start - b.start);
  const next = sorted.find((item) => item.start > at);
  const previous = [...sorted].reverse().find((item) => item.start <= at);
  if (!next || (previous && itemEnd(previous) > at)) refuse(t("There's no gap there to close."));
  const gapStart = previous ? itemEnd(previous) : 0;
  const gapEnd = next!.start;
  const tracks = rippleTracks(scene, new Set([track.id]));
  for (const other of tracks) {
    if (other === track) continue;
    if (other.items.some((item) => item.start < gapEnd && itemEnd(item) > gapStart)) {
      refuse(t("Something on {other.name} plays in that gap. Lock that track to close the gap on the others.", [other.name]));
    }
  }
  removeTime(p, scene, tracks, gapStart, gapEnd);
}

const changeable: Record<Item["kind"], readonly string[]> = {
  clip: ["transform", "keyframes", "opacity", "volume", "volumeChanges", "audioOffset", "fadeIn", "fadeOut", "look"],
  image: ["transform", "keyframes", "opacity", "fadeIn", "fadeOut", "fitScene", "look"],
  title: ["transform", "keyframes", "opacity", "fadeIn", "fadeOut", "text", "style", "animate"],
  sound: ["volume", "volumeChanges", "fadeIn", "fadeOut"],
};

export function lookIsOff(look: Look | undefined): boolean {
  if (!look) return true;
  const adjust = look.adjust ?? {};
  return (
    !Object.values(adjust).some((value) => typeof value === "number" && value !== 0) &&
    !look.blur &&
    !look.pixelate &&
    !look.vignette &&
    !look.key
  );
}

export function update(p: Project, op: Op): void {
  const { item } = itemToEdit(p, op["item"]);
  const changes = (op["changes"] ?? {}) as Record<string, unknown>;
  const allowed = changeable[item.kind] ?? [];
  for (const key of Object.keys(changes)) if (!allowed.includes(key)) refuse(t("A {item.kind} has no {key}.", [item.kind, key]));
  const target = item as unknown as Record<string, unknown>;
  for (const [key, value] of Object.entries(changes)) {
    if (value === undefined || value === null) delete target[key];
    else target[key] = copy(value);
  }
  if (item.fitScene === false) delete item.fitScene;
  if (item.look && lookIsOff(item.look)) delete item.look;
  if (item.animate) {
    const animate = { ...item.animate };
    if (!animate.in) delete animate.in;
    if (!animate.out) delete animate.out;
    if (animate.in || animate.out) item.animate = animate;
    else delete item.animate;
  }
  if (item.keyframes) {
    const keys = item.keyframes.filter((key) => key.at > 0).sort((a, b) => a.at - b.at);
    if (keys.length) item.keyframes = keys;
    else delete item.keyframes;
  }
  if (item.volumeChanges) {
    const changesList = item.volumeChanges.filter((change) => change.at > 0).sort((a, b) => a.at - b.at);
    if (changesList.length) item.volumeChanges = changesList;
    else delete item.volumeChanges;
  }
  cutFades(item);
}

export function transition(p: Project, op: Op): void {
  const { track, item } = itemToEdit(p, op["from"]);
  const next = nextTouching(track, item) ?? refuse(t("A transition needs an item right after this one."));
  track.transitions = track.transitions.filter((existing) => existing.from !== item.id);
  const spec = op["spec"] as { kind: Item["kind"]; duration: number } | undefined;
  if (!spec) return;
  const room = transitionRoom(p, track, item);
  if (spec.duration > room) refuse(t("There's only enough media for a {(max / 1e6).toFixed(1)} s transition here.", [(room / 1e6).toFixed(1)]));
  track.transitions.push({ id: newId(), from: item.id, to: next.id, kind: spec.kind as never, duration: spec.duration });
}

export function detachAudio(p: Project, op: Op): void {
  const { scene, item } = itemToEdit(p, op["item"]);
  if (item.kind !== "clip") refuse(t("Only clips have sound to detach."));
  if (!hasSound(assetById(p, item.asset))) refuse(t("This recording has no sound."));
  if (speedOf(item) === 0) refuse(t("A held frame has no sound."));
  const offset = item.audioOffset ?? 0;
  let start = item.start + offset;
  let duration = item.duration;
  let sourceIn = item.sourceIn ?? 0;
  if (start < 0) {
    duration += start;
    sourceIn += toSource(item, -start);
    start = 0;
  }
  if (duration <= 0) refuse(t("There's no sound left to detach."));
  let sound: Item = { id: op["sound"] ?? newId(), kind: "sound", start: item.start, duration: item.duration, asset: item.asset };
  if (!isMuted(item)) {
    if (item.volume !== undefined) sound.volume = item.volume;
    if (item.volumeChanges) sound.volumeChanges = item.volumeChanges.map((change) => ({ ...change }));
  }
  // The clip's volume changes are on its own clock; the sound starts where the clip's sound is heard.
  sound = rebaseKeys(sound, start - item.start);
  Object.assign(sound, { start, duration, sourceIn });
  if (item.speed !== undefined) sound.speed = item.speed;
  if (item.fadeIn !== undefined) sound.fadeIn = item.fadeIn;
  if (item.fadeOut !== undefined) sound.fadeOut = item.fadeOut;
  cutFades(sound);
  item.volume = 0;
  delete item.volumeChanges;
  delete item.audioOffset;
  const end = start + duration;
  let track = scene.timeline.audio.find((candidate) => !candidate.locked && !candidate.muted && !candidate.items.some((other) => other.start < end && itemEnd(other) > start));
  if (!track) {
    track = { id: newId(), name: nextTrackName(scene, "A"), items: [], transitions: [] };
    scene.timeline.audio.push(track);
  }
  track.items.push(sound);
}

/** The letter with the smallest number no track of the scene uses. */
export function nextTrackName(scene: SceneStep, letter: "V" | "A"): string {
  const used = new Set([...scene.timeline.video, ...scene.timeline.audio].map((track) => track.name));
  for (let n = 1; ; n++) if (!used.has(letter + n)) return letter + n;
}

