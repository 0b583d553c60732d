// The background tracks' pictures under a scene: where each video stands when
// the scene starts, in a plan or when the scene is rendered alone.
import type { BakePlan } from "../project/bake-plan";
import { assetById, isScene, sceneLength, stepById } from "../project/items";
import type { Project, Soundtrack } from "../project/model";
import { possibleExits } from "../project/flow/walks";
import { pieceStarts } from "./join-graph";
import type { UnderPicture } from "./settings";

function pictureOf(project: Project, track: Soundtrack, mediaTime: number, hold: number): UnderPicture | undefined {
  if (!track.picture) return undefined;
  const asset = assetById(project, track.asset);
  if (!asset || (asset.kind !== "image" && asset.kind !== "video")) return undefined;
  const base = { soundtrack: track.id, asset: asset.id, fit: track.picture.fit === "contain" ? "contain" : "cover", loop: !!track.loop } as const;
  if (asset.kind === "image") return { ...base, kind: "image", position: 0, hold: 0 };
  let position = (track.sourceIn ?? 0) + mediaTime;
  const length = asset.duration;
  if (length !== undefined && length > 0 && position >= length) {
    if (!track.loop) return undefined;
    position %= length;
  }
  return { ...base, kind: "video", position, hold };
}

export function backgroundPictures(project: Project, plan: BakePlan, index: number): UnderPicture[] {
  const piece = plan.pieces[index];
  if (!piece || piece.kind !== "scene") return [];
  const start = pieceStarts(plan)[index]!;
  const end = start + piece.duration;
  const out: UnderPicture[] = [];
  for (const track of project.soundtracks) {
    if (!track.picture) continue;
    const span = plan.soundtracks.find((s) => s.soundtrack === track.id && s.start <= start && s.end >= end);
    if (!span) continue;
    let time = start - span.start;
    let hold = 0;
    if (track.whileWaiting === "pause") {
      for (const wait of span.waits) {
        if (wait.start >= start) continue;
        time -= Math.min(wait.end, start) - wait.start;
        if (wait.end > start) hold = Math.max(hold, Math.min(wait.end, end) - start);
      }
    }
    const picture = pictureOf(project, track, time, hold);
    if (picture) out.push(picture);
  }
  return out;
}

/**
 * The background pictures under one scene rendered alone: for each track, the
 * earliest time the scene can start after the track's start step, by a shortest
 * path over the possible exits (scenes take their length, questions nothing).
 */
export function sceneAlonePictures(project: Project, sceneId: string): UnderPicture[] {
  const out: UnderPicture[] = [];
  for (const track of project.soundtracks) {
    if (!track.picture) continue;
    const time = earliestArrival(project, track.startWith, sceneId);
    if (time === undefined) continue;
    const picture = pictureOf(project, track, time, 0);
    if (picture) out.push(picture);
  }
  return out;
}

function earliestArrival(project: Project, from: string, to: string): number | undefined {
  const best = new Map<string, number>([[from, 0]]);
  const open = [from];
  while (open.length) {
    open.sort((a, b) => best.get(a)! - best.get(b)!);
    const id = open.shift()!;
    const at = best.get(id)!;
    if (id === to) return at;
    const step = stepById(project, id);
    if (!step || step.type === "end") continue;
    for (const next of possibleExits(project, step).to) {
      const target = stepById(project, next);
      let cost = isScene(step) ? sceneLength(step) : 0;
      if (isScene(step) && isScene(target) && target.transitionIn && target.transitionIn.kind !== "fade") {
        cost -= Math.min(target.transitionIn.duration, cost, sceneLength(target));
      }
      const arrive = at + Math.max(0, cost);
      if (arrive < (best.get(next) ?? Infinity)) {
        if (!best.has(next)) open.push(next);
        best.set(next, arrive);
      }
    }
  }
  return undefined;
}
