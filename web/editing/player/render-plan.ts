// What the browser renderer needs from a project: the frames, the scenes to
// show back to back, the media it must load, and a format the browser can make.
import { notHereText } from "../../base/platform";
import { possibleExits } from "../project/flow/walks";
import type { Visit } from "../project/flow/timeline";
import { assetById, hasSound, isScene, sceneLength, stepById } from "../project/items";
import type { Item, Project, QuestionStep, SceneStep } from "../project/model";
import { frameState, type PlayTimeline, type UnderState } from "./frame-state";
import { layersAt, sceneModel, soundGain, type SweepState } from "./scene-model";

export const frameCount = (duration: number, fps: number): number => Math.max(1, Math.ceil((duration * fps) / 1_000_000 - 0.000001));
export const frameTime = (n: number, fps: number): number => Math.round((n * 1_000_000) / fps);

/** Every scene reachable from the first step with a length, in step order, back to back. */
export function plainSceneShow(project: Project): PlayTimeline {
  const seen = new Set<string>();
  const open = [project.flow.start];
  while (open.length) {
    const id = open.shift()!;
    if (seen.has(id)) continue;
    seen.add(id);
    const step = stepById(project, id);
    if (step) open.push(...possibleExits(project, step).to);
  }
  const visits: Visit[] = [];
  let at = 0;
  for (const step of project.flow.nodes) {
    if (!isScene(step) || !seen.has(step.id)) continue;
    const length = sceneLength(step);
    if (length <= 0) continue;
    visits.push({ kind: "scene", key: String(visits.length), node: step.id, start: at, duration: length });
    at += length;
  }
  return { visits, runs: [], duration: at };
}

export interface MediaNeeded {
  videos: Set<string>;
  images: Set<string>;
  sounds: Set<string>;
}

/** The assets a render of these scenes and visits loads, by how it uses them. */
export function mediaNeeded(project: Project, show: PlayTimeline): MediaNeeded {
  const need: MediaNeeded = { videos: new Set(), images: new Set(), sounds: new Set() };
  for (const visit of show.visits) {
    const step = stepById(project, visit.node);
    if (isScene(step)) {
      for (const track of [...step.timeline.video, ...step.timeline.audio]) {
        for (const item of track.items) {
          if (!item.asset) continue;
          if (item.kind === "clip") need.videos.add(item.asset);
          else if (item.kind === "image") need.images.add(item.asset);
          else if (item.kind === "sound") need.sounds.add(item.asset);
        }
      }
    } else if (step?.type === "interaction") {
      const backdrop = (step as QuestionStep).backdrop;
      if (typeof backdrop === "object" && backdrop !== null && "image" in backdrop) need.images.add(backdrop.image);
    }
  }
  for (const run of show.runs) {
    const track = project.soundtracks.find((s) => s.id === run.soundtrack);
    const asset = assetById(project, track?.asset);
    if (!track || !asset) continue;
    if (track.picture && asset.kind === "video") need.videos.add(asset.id);
    if (track.picture && asset.kind === "image") need.images.add(asset.id);
    if (hasSound(asset)) need.sounds.add(asset.id);
  }
  return need;
}

export interface BrowserFormat {
  container: "mp4" | "webm";
  video: string;
  audio: string;
}

/** A container and codecs from those the browser can encode, in order of preference. */
export function chooseBrowserFormat(video: readonly string[], audio: readonly string[]): BrowserFormat | undefined {
  const has = (list: readonly string[], name: string) => list.includes(name);
  if (has(video, "avc") && has(audio, "aac")) return { container: "mp4", video: "avc", audio: "aac" };
  const webm = ["vp9", "vp8", "av1"].find((c) => has(video, c));
  if (webm && has(audio, "opus")) return { container: "webm", video: webm, audio: "opus" };
  if (has(video, "avc") && has(audio, "opus")) return { container: "mp4", video: "avc", audio: "opus" };
  const other = ["vp9", "av1"].find((c) => has(video, c));
  if (other && has(audio, "aac")) return { container: "mp4", video: other, audio: "aac" };
  return undefined;
}

/** Why a render can't run here: nothing when a format was chosen. */
export function renderRefusals(format: BrowserFormat | undefined, reason?: string): string | undefined {
  if (format) return undefined;
  return reason ?? notHereText("render");
}

export interface FrameLayer {
  key: string;
  kind: "scene" | "card";
  node: string;
  background?: string;
  opacity: number;
  clip?: { from: number; to: number };
  shift: number;
  fade?: { color: string; amount: number };
  layers: {
    id: string;
    kind: string;
    asset?: string;
    item: Item;
    x: number;
    y: number;
    width: number;
    height: number;
    radius: number;
    alpha: number;
    tint?: { amount: number; color: string };
    sweep?: SweepState;
    source: number;
  }[];
  /** The background tracks' pictures under a scene. */
  under: UnderState[];
  showAnswer?: boolean;
}

/** What a frame of the render draws, visit by visit, in pixels of `size`. */
export function frameLayers(project: Project, show: PlayTimeline, t: number, size: { width: number; height: number }): FrameLayer[] {
  const state = frameState(project, show, t);
  return state.visits.map((entry) => {
    const visit = entry.visit;
    const blend = entry.blend;
    const progress = blend?.progress ?? 1;
    const clip = blend?.kind === "wipe-left" ? { from: 1 - progress, to: 1 } : blend?.kind === "wipe-right" ? { from: 0, to: progress } : undefined;
    const slide = blend?.kind === "slide-left" ? 1 - progress : blend?.kind === "slide-right" ? progress - 1 : 0;
    const scene = visit.kind === "scene" ? (stepById(project, visit.node) as SceneStep | undefined) : undefined;
    const layers = scene
      ? layersAt(sceneModel(project, scene), entry.at).map((l) => ({
          id: l.layer.item.id,
          kind: l.layer.item.kind,
          ...(l.layer.item.asset ? { asset: l.layer.item.asset } : {}),
          item: l.layer.item,
          x: l.box.x * size.width,
          y: l.box.y * size.height,
          width: l.box.width * size.width,
          height: l.box.height * size.height,
          radius: (l.layer.item.transform?.radius ?? 0) * l.box.height * size.height,
          alpha: l.alpha,
          ...(l.tint ? { tint: l.tint } : {}),
          ...(l.sweep ? { sweep: l.sweep } : {}),
          source: l.source,
        }))
      : [];
    return {
      key: visit.key,
      kind: visit.kind === "scene" ? "scene" : "card",
      node: visit.node,
      ...(visit.kind === "scene" ? { background: project.settings.background } : {}),
      opacity: blend?.kind === "dissolve" ? progress : 1,
      ...(clip ? { clip } : {}),
      shift: slide + (entry.shift ?? 0),
      ...(entry.fade ? { fade: entry.fade } : {}),
      layers,
      under: entry.under,
      ...(visit.kind === "card" ? { showAnswer: visit.showAnswer } : {}),
    };
  });
}

/** Gains of sounds are sampled this often, in microseconds. */
export const GAIN_STEP = 5_000;

/** One stretch of one sound as the mix plays it: from media position `offset` at `speed`, its gain per step. */
export interface SoundEnvelope {
  key: string;
  asset: string;
  /** Timeline time of the first sample. */
  at: number;
  offset: number;
  speed: number;
  duration: number;
  gains: number[];
}

/**
 * Every sound a render plays, sampled every gain step: the sounds of the scene visits that are not
 * held (at the visit's gain) and the background tracks. A slot's samples stay one envelope while the
 * asset is the same, the samples follow each other and the media is where it should be.
 */
export function soundEnvelopes(project: Project, show: PlayTimeline, silent: ReadonlySet<string> = new Set()): SoundEnvelope[] {
  const duration = show.duration ?? 0;
  const open = new Map<string, SoundEnvelope & { last: number; position: number }>();
  const done: SoundEnvelope[] = [];
  const close = (slot: string) => {
    const envelope = open.get(slot)!;
    open.delete(slot);
    if (envelope.gains.some((g) => g > 0)) {
      const { last: _last, position: _position, ...kept } = envelope;
      done.push({ ...kept, duration: kept.gains.length * GAIN_STEP });
    }
  };
  const sample = (slot: string, t: number, asset: string, position: number, speed: number, gain: number) => {
    let envelope = open.get(slot);
    if (envelope) {
      const expected = envelope.position + GAIN_STEP * envelope.speed;
      if (envelope.asset !== asset || envelope.speed !== speed || envelope.last !== t - GAIN_STEP || Math.abs(position - expected) > (GAIN_STEP * speed) / 2) {
        close(slot);
        envelope = undefined;
      }
    }
    if (!envelope) {
      envelope = { key: slot, asset, at: t, offset: position, speed, duration: 0, gains: [], last: t, position };
      open.set(slot, envelope);
    }
    envelope.gains.push(gain);
    envelope.last = t;
    envelope.position = position;
  };
  for (let t = 0; t < duration; t += GAIN_STEP) {
    const state = frameState(project, show, t);
    const heard = new Set<string>();
    for (const entry of state.visits) {
      if (entry.held || entry.visit.kind !== "scene" || entry.gain <= 0) continue;
      const scene = stepById(project, entry.visit.node);
      if (!isScene(scene)) continue;
      for (const sound of sceneModel(project, scene).sounds) {
        if (silent.has(sound.asset) || entry.at < sound.start || entry.at >= sound.end) continue;
        const slot = `${entry.visit.key}/${sound.key}`;
        heard.add(slot);
        sample(slot, t, sound.asset, sound.sourceIn + Math.round((entry.at - sound.start) * sound.speed), sound.speed, soundGain(sound, entry.at) * entry.gain);
      }
    }
    for (const track of state.tracks) {
      if (!track.playing || !hasSound(assetById(project, track.asset)) || silent.has(track.asset)) continue;
      heard.add(track.key);
      sample(track.key, t, track.asset, track.position, 1, track.gain);
    }
    for (const slot of [...open.keys()]) if (!heard.has(slot)) close(slot);
  }
  for (const slot of [...open.keys()]) close(slot);
  return done.sort((a, b) => a.at - b.at);
}
