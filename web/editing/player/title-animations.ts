// Animated titles turned into plain pieces: movements become keyframes, reveals
// a run of pieces that show more and more of the text.
import { baseBox, KEY_TOLERANCE } from "../project/keyframes";
import type { Box, Item, Keyframe, SceneStep, TextAnimation, Track } from "../project/model";

const movements = new Set(["fade", "rise", "left", "right", "pop"]);
const reveals = new Set(["typewriter", "words"]);
const FRAME = 1_000_000 / 30;

function movedBox(kind: string, box: Box, scale = 0.5): Box {
  switch (kind) {
    case "rise":
      return { ...box, y: box.y + 0.08 };
    case "left":
      return { ...box, x: -box.width };
    case "right":
      return { ...box, x: 1 };
    case "pop":
      return { x: box.x + (box.width * (1 - scale)) / 2, y: box.y + (box.height * (1 - scale)) / 2, width: box.width * scale, height: box.height * scale };
    default:
      return { ...box };
  }
}

const countOf = (text: string, by: "letters" | "words") => (by === "words" ? text.split(/\s+/).filter(Boolean).length : text.replace(/\s/g, "").length);

function revealPieces(item: Item, side: "in" | "out", kind: string, from: number, length: number): Item[] {
  const by = kind === "words" ? "words" : "letters";
  const count = countOf(item.text ?? "", by);
  const steps = Math.max(1, Math.min(count, 40, Math.floor(length / FRAME + 1e-9)));
  const pieces: Item[] = [];
  for (let i = 0; i < steps; i++) {
    const start = from + Math.round((length * i) / steps);
    const end = from + Math.round((length * (i + 1)) / steps);
    const shown = side === "in" ? Math.ceil((count * (i + 1)) / steps) : count - Math.ceil((count * (i + 1)) / steps);
    if (end <= start || (side === "out" && shown <= 0)) continue;
    const { animate: _animate, keyframes: _keys, ...rest } = item;
    pieces.push({ ...rest, id: `${item.id}~${side}${i + 1}`, start, duration: end - start, reveal: { count: shown, by } });
  }
  return pieces;
}

/** The pieces an animated title becomes; `joined` says which sides an item transition already joins. */
export function expandTitle(item: Item, joined: { in: boolean; out: boolean }): Item[] {
  if (item.kind !== "title" || !item.animate) return [item];
  const { animate, ...plain } = item;
  const valid = (a: TextAnimation | undefined, isJoined: boolean) => (a && !isJoined && a.duration > 0 && (movements.has(a.kind) || reveals.has(a.kind)) ? a : undefined);
  const into = valid(animate.in, joined.in);
  const out = valid(animate.out, joined.out);
  const inLen = into ? Math.min(into.duration, Math.floor(item.duration / 2)) : 0;
  const outLen = out ? Math.min(out.duration, item.duration - inLen) : 0;
  const before = into && reveals.has(into.kind) ? revealPieces(item, "in", into.kind, item.start, inLen) : [];
  const after = out && reveals.has(out.kind) ? revealPieces(item, "out", out.kind, item.start + item.duration - outLen, outLen) : [];
  const midStart = item.start + (before.length ? inLen : 0);
  const midEnd = item.start + item.duration - (after.length ? outLen : 0);
  const middle: Item = { ...plain, start: midStart, duration: midEnd - midStart };
  const shift = midStart - item.start;
  const box = baseBox(item);
  const opacity = item.opacity ?? 1;
  const length = middle.duration;
  const inMove = into && movements.has(into.kind) ? into.kind : undefined;
  const outMove = out && movements.has(out.kind) ? out.kind : undefined;
  if (inMove || outMove) {
    const keys: Keyframe[] = [];
    const kept = (item.keyframes ?? [])
      .map((k) => ({ ...k, at: k.at - shift }))
      .filter((k) => k.at > (inMove ? inLen : 0) + KEY_TOLERANCE && k.at < length - (outMove ? outLen : 0) - KEY_TOLERANCE);
    if (inMove) {
      const start = movedBox(inMove, box);
      middle.transform = { fit: "contain", ...item.transform, ...start };
      if (inMove !== "left" && inMove !== "right") middle.opacity = 0;
      if (inMove === "pop") keys.push({ at: Math.round(inLen * 0.7), box: movedBox("pop", box, 1.08), opacity });
      keys.push({ at: inLen, box: { ...box }, opacity });
    }
    keys.push(...kept);
    if (outMove) {
      const outStart = length - outLen;
      if (!keys.length || keys[keys.length - 1]!.at < outStart - KEY_TOLERANCE) keys.push({ at: outStart, box: { ...box }, opacity });
      if (outMove === "pop") keys.push({ at: Math.round(outStart + outLen * 0.3), box: movedBox("pop", box, 1.08), opacity });
      keys.push({ at: length, box: movedBox(outMove, box), opacity: outMove === "left" || outMove === "right" ? opacity : 0 });
    }
    middle.keyframes = keys;
  }
  return [...before, ...(middle.duration > 0 ? [middle] : []), ...after];
}

function expandTrack(track: Track): Track {
  if (!track.items.some((item) => item.kind === "title" && item.animate)) return track;
  const items = track.items.flatMap((item) =>
    expandTitle(item, { in: track.transitions.some((tr) => tr.to === item.id), out: track.transitions.some((tr) => tr.from === item.id) }),
  );
  return { ...track, items };
}

/** The scene with every animated title replaced by plain, keyframed pieces. */
export function expandTitleAnimations(scene: SceneStep): SceneStep {
  const video = scene.timeline.video.map(expandTrack);
  if (video.every((track, i) => track === scene.timeline.video[i])) return scene;
  return { ...scene, timeline: { ...scene.timeline, video } };
}
