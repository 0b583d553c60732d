// A scene at any time: which pictures show where and how strongly, and what
// every sound's gain is. Built once per scene record; the player, the browser
// renderer and the export's pictures all read the same model.
import { itemJoins, noJoin, rampValue, type Ramp, type Sweep, type TintRamp } from "../project/item-joins";
import { assetById, hasSound, isMuted, itemEnd, sceneLength, speedOf, toSource } from "../project/items";
import { boxAt, opacityAt, volumeAt } from "../project/keyframes";
import type { Box, Item, Project, SceneStep } from "../project/model";
import { onFontsLoaded } from "./fonts";
import { expandTitleAnimations } from "./title-animations";

export interface Layer {
  item: Item;
  z: number;
  start: number;
  end: number;
  sourceIn: number;
  speed: number;
  alpha: Ramp[];
  tints: TintRamp[];
  sweeps: Sweep[];
}

export interface SoundModel {
  key: string;
  asset: string;
  item: Item;
  start: number;
  end: number;
  sourceIn: number;
  speed: number;
  ramps: Ramp[];
  /** The clip whose video element plays this sound. */
  picture?: string;
}

export interface SceneModel {
  duration: number;
  layers: Layer[];
  tracks: { layers: Layer[]; longest: number }[];
  clips: Layer[];
  sounds: SoundModel[];
}

let cache = new WeakMap<SceneStep, SceneModel>();
// Text is measured again once fonts have loaded.
onFontsLoaded(() => {
  cache = new WeakMap();
});

export function sceneModel(project: Project, scene: SceneStep, silent: ReadonlySet<string> = new Set()): SceneModel {
  const cached = cache.get(scene);
  if (cached) return cached;
  const expanded = expandTitleAnimations(scene);
  const duration = sceneLength(expanded);
  const layers: Layer[] = [];
  const tracks: SceneModel["tracks"] = [];
  const sounds: SoundModel[] = [];
  const soundOf = (item: Item, ramps: Ramp[], start: number, end: number, sourceIn: number, picture?: string): void => {
    if (!item.asset || isMuted(item) || !(speedOf(item) > 0) || !hasSound(assetById(project, item.asset)) || silent.has(item.asset)) return;
    sounds.push({ key: picture ? item.id : `${item.id}+sound`, asset: item.asset, item, start, end, sourceIn, speed: speedOf(item), ramps, ...(picture ? { picture } : {}) });
  };
  for (const track of expanded.timeline.video) {
    if (track.hidden) continue;
    const joins = itemJoins(track);
    const own: Layer[] = [];
    for (const item of track.items) {
      if (item.kind === "sound") continue;
      const join = joins.get(item.id) ?? noJoin();
      let start = item.start - join.before;
      let sourceIn = (item.sourceIn ?? 0) - toSource(item, join.before);
      if (start < 0) {
        sourceIn += toSource(item, -start);
        start = 0;
      }
      const end = Math.min(duration, itemEnd(item) + join.after);
      if (end <= start) continue;
      const alpha: Ramp[] = [];
      if (item.fadeIn) alpha.push({ start: item.start, duration: item.fadeIn, dir: "in" });
      if (item.fadeOut) alpha.push({ start: itemEnd(item) - item.fadeOut, duration: item.fadeOut, dir: "out" });
      if (join.dissolveIn) alpha.push(join.dissolveIn);
      const layer: Layer = { item, z: layers.length, start, end, sourceIn: Math.max(0, sourceIn), speed: speedOf(item), alpha, tints: join.dips, sweeps: join.sweeps };
      layers.push(layer);
      own.push(layer);
      if (item.kind === "clip") {
        const ramps = [join.soundIn ?? (item.fadeIn ? { start: item.start, duration: item.fadeIn, dir: "in" as const } : undefined), join.soundOut ?? (item.fadeOut ? { start: itemEnd(item) - item.fadeOut, duration: item.fadeOut, dir: "out" as const } : undefined)].filter((r): r is Ramp => !!r);
        const offset = item.audioOffset ?? 0;
        soundOf(item, ramps, start + offset, end + offset, layer.sourceIn, offset ? undefined : item.id);
      }
    }
    own.sort((a, b) => a.start - b.start);
    tracks.push({ layers: own, longest: Math.max(0, ...own.map((l) => l.end - l.start)) });
  }
  for (const track of expanded.timeline.audio) {
    if (track.muted) continue;
    const joins = itemJoins(track);
    for (const item of track.items) {
      const join = joins.get(item.id) ?? noJoin();
      const ramps = [join.soundIn ?? (item.fadeIn ? { start: item.start, duration: item.fadeIn, dir: "in" as const } : undefined), join.soundOut ?? (item.fadeOut ? { start: itemEnd(item) - item.fadeOut, duration: item.fadeOut, dir: "out" as const } : undefined)].filter((r): r is Ramp => !!r);
      const start = Math.max(0, item.start - join.before);
      soundOf(item, ramps, start, Math.min(duration, itemEnd(item) + join.after), Math.max(0, (item.sourceIn ?? 0) - toSource(item, item.start - start)));
    }
  }
  const model: SceneModel = { duration, layers, tracks, clips: layers.filter((l) => l.item.kind === "clip"), sounds };
  cache.set(scene, model);
  return model;
}

export interface SweepState {
  from: number;
  to: number;
  shift: number;
}

export interface LayerState {
  layer: Layer;
  box: Box;
  alpha: number;
  tint?: { amount: number; color: string };
  sweep?: SweepState;
  /** Media time shown, microseconds. */
  source: number;
}

function sweepAt(sweeps: readonly Sweep[], t: number): SweepState | undefined {
  let from = 0;
  let to = 1;
  let shift = 0;
  for (const sweep of sweeps) {
    if (t < sweep.start || t > sweep.start + sweep.duration) continue;
    const p = sweep.duration > 0 ? Math.min(1, Math.max(0, (t - sweep.start) / sweep.duration)) : 1;
    const coming = sweep.dir === "in";
    if (sweep.kind === "wipe-left") [from, to] = coming ? [Math.max(from, 1 - p), to] : [from, Math.min(to, 1 - p)];
    else if (sweep.kind === "wipe-right") [from, to] = coming ? [from, Math.min(to, p)] : [Math.max(from, p), to];
    else if (sweep.kind === "slide-left") shift += coming ? 1 - p : -p;
    else shift += coming ? p - 1 : p;
  }
  return from === 0 && to === 1 && shift === 0 ? undefined : { from, to, shift };
}

/** The layers showing at scene time `t`, in drawing order. */
export function layersAt(model: SceneModel, t: number): LayerState[] {
  const out: LayerState[] = [];
  for (const track of model.tracks) {
    const list = track.layers;
    // The last layer starting at or before t, then back while a layer could still reach t.
    let lo = 0;
    let hi = list.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (list[mid]!.start <= t) lo = mid + 1;
      else hi = mid;
    }
    for (let i = lo - 1; i >= 0 && list[i]!.start >= t - track.longest; i--) {
      const layer = list[i]!;
      if (t < layer.start || t >= layer.end) continue;
      const local = t - layer.item.start;
      let alpha = opacityAt(layer.item, Math.max(0, local));
      for (const ramp of layer.alpha) alpha *= rampValue(ramp, t);
      let tint: LayerState["tint"];
      for (const dip of layer.tints) {
        const amount = 1 - rampValue(dip, t);
        if (amount > 0 && (!tint || amount > tint.amount)) tint = { amount, color: dip.color };
      }
      const sweep = sweepAt(layer.sweeps, t);
      out.push({
        layer,
        box: boxAt(layer.item, Math.max(0, local)),
        alpha,
        ...(tint ? { tint } : {}),
        ...(sweep ? { sweep } : {}),
        source: layer.sourceIn + Math.round((t - layer.start) * layer.speed),
      });
    }
  }
  return out.sort((a, b) => a.layer.z - b.layer.z);
}

/** A sound's gain at scene time `t`. */
export function soundGain(sound: SoundModel, t: number): number {
  if (t < sound.start || t >= sound.end) return 0;
  let gain = sound.item.volumeChanges?.length ? volumeAt(sound.item, Math.max(0, t - sound.item.start)) : (sound.item.volume ?? 1);
  for (const ramp of sound.ramps) gain *= rampValue(ramp, t);
  return gain;
}
