// Placing, copying, pasting and holding items on a scene's timeline: each
// answers the operations to send, so the caller applies them as one step.
import { cameraBox } from "../project/create";
import type { EditOperation } from "../project/edits/apply";
import { assetById, itemEnd, sourceAt, speedOf } from "../project/items";
import { boxAt, opacityAt } from "../project/keyframes";
import { copy, newId, own, type Asset, type Cue, type Item, type Project, type SceneStep, type Track } from "../project/model";

const overlaps = (track: Track, start: number, end: number, except?: string) =>
  track.items.some((other) => other.id !== except && other.start < end && itemEnd(other) > start);

const isFree = (track: Track, item: Item) => !track.locked && !overlaps(track, item.start, itemEnd(item), item.id);

/** The operations that put a new item on a free track of the scene: a "place", after an "add-track" when none is free. */
export function placeOnFreeTrack(
  scene: SceneStep,
  item: Item,
  options: { prefer?: string; pictureInPicture?: boolean } = {},
): EditOperation[] {
  const audio = item.kind === "sound";
  const list = audio ? scene.timeline.audio : scene.timeline.video;
  const start = item.start;
  const end = itemEnd(item);
  let placed = item;
  const preferred = list.find((track) => track.id === options.prefer);
  let target = preferred && isFree(preferred, item) ? preferred : undefined;
  if (!target) {
    // Text goes over everything already showing then, never under it.
    let candidates = list;
    if (item.kind === "title") {
      let highest = -1;
      list.forEach((track, i) => {
        if (overlaps(track, start, end, item.id)) highest = i;
      });
      candidates = list.slice(highest + 1);
    }
    target = candidates.find((track) => isFree(track, item));
  }
  if (options.pictureInPicture && item.kind === "clip" && !item.transform && !audio) {
    const index = target ? list.indexOf(target) : list.length;
    const covers = list.slice(0, index).some((track) => !track.hidden && overlaps(track, start, end, item.id));
    if (covers) placed = { ...item, transform: cameraBox() };
  }
  if (target) return [{ op: "place", track: target.id, item: placed }];
  const id = newId();
  return [
    { op: "add-track", scene: scene.id, kind: audio ? "audio" : "video", id },
    { op: "place", track: id, item: placed },
  ];
}

export interface CopiedItem {
  item: Item;
  track: string;
  asset?: Asset;
  captions?: { language: string; cues: Cue[] };
}

/** What the clipboard keeps of an item: copies of it, its track, its asset and that asset's captions. */
export function copyItem(project: Project, scene: SceneStep, item: Item): CopiedItem {
  const track = [...scene.timeline.video, ...scene.timeline.audio].find((candidate) => candidate.items.some((other) => other.id === item.id));
  const asset = assetById(project, item.asset);
  const out: CopiedItem = { item: copy(item), track: track?.id ?? "" };
  if (asset) {
    out.asset = copy(asset);
    for (const captions of project.captions) {
      const cues = own(captions.byAsset, asset.id);
      if (cues) {
        out.captions = { language: captions.language, cues: copy(cues) };
        break;
      }
    }
  }
  return out;
}

/** The one "batch" that pastes a copied item into the scene at a time, bringing its media when the project lacks it. */
export function pasteItem(project: Project, scene: SceneStep, copied: CopiedItem, at: number): EditOperation {
  const item: Item = { ...copy(copied.item), id: newId(), start: Math.max(0, Math.round(at)) };
  const edits: EditOperation[] = [];
  if (copied.asset) {
    const path = copied.asset.local?.path;
    const known = project.assets.find((asset) => asset.id === copied.asset!.id || (path !== undefined && asset.local?.path === path));
    if (known) item.asset = known.id;
    else {
      edits.push({ op: "put-asset", asset: copy(copied.asset) });
      if (copied.captions) edits.push({ op: "asset-captions", asset: copied.asset.id, language: copied.captions.language, cues: copied.captions.cues });
      item.asset = copied.asset.id;
    }
  }
  edits.push(...placeOnFreeTrack(scene, item, { prefer: copied.track }));
  return { op: "batch", edits };
}

/** A still of a clip's frame at a time: the same asset at speed 0, with the clip's box, opacity and look at that moment. */
export function heldFrame(clip: Item, time: number, id: string, options: { last?: number; duration?: number } = {}): Item {
  const at = Math.min(Math.max(time, clip.start), itemEnd(clip));
  const local = at - clip.start;
  let source = speedOf(clip) === 0 ? (clip.sourceIn ?? 0) : sourceAt(clip, at);
  if (options.last !== undefined) source = Math.min(source, options.last);
  const held: Item = { id, kind: "clip", start: at, duration: options.duration ?? 2_000_000, asset: clip.asset, sourceIn: Math.max(0, source), speed: 0 };
  if (clip.keyframes?.length) held.transform = { ...(clip.transform ?? { x: 0, y: 0, width: 1, height: 1, fit: "contain" as const }), ...boxAt(clip, local) };
  else if (clip.transform) held.transform = copy(clip.transform);
  const opacity = opacityAt(clip, local);
  if (opacity !== 1) held.opacity = opacity;
  if (clip.look) held.look = copy(clip.look);
  return held;
}
