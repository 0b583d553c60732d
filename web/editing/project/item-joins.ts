// How the transitions between items of one track reach into the items: how far
// each item runs on before its start and after its end, and the windows in which
// its picture and sound come and go. The player and the export share these.
import { itemEnd } from "./items";
import type { ItemTransitionKind, Track } from "./model";

export interface Ramp {
  start: number;
  duration: number;
  dir: "in" | "out";
}

export interface TintRamp extends Ramp {
  color: string;
}

export interface Sweep extends Ramp {
  kind: "wipe-left" | "wipe-right" | "slide-left" | "slide-right";
}

export interface ItemJoin {
  /** How long the item shows before its start. */
  before: number;
  /** How long it shows after its end. */
  after: number;
  dissolveIn?: Ramp;
  dips: TintRamp[];
  sweeps: Sweep[];
  /** The sound's fades where a transition gives them. */
  soundIn?: Ramp;
  soundOut?: Ramp;
}

const sweepKinds = new Set<ItemTransitionKind>(["wipe-left", "wipe-right", "slide-left", "slide-right"]);
const dipColors: Partial<Record<ItemTransitionKind, string>> = { "dip-black": "#000000", "dip-white": "#ffffff" };

export const noJoin = (): ItemJoin => ({ before: 0, after: 0, dips: [], sweeps: [] });

/** Every item of the track with what its transitions do to it. */
export function itemJoins(track: Track): Map<string, ItemJoin> {
  const joins = new Map<string, ItemJoin>();
  const joinOf = (id: string) => {
    let join = joins.get(id);
    if (!join) joins.set(id, (join = noJoin()));
    return join;
  };
  for (const item of track.items) joinOf(item.id);
  for (const transition of track.transitions) {
    const from = track.items.find((item) => item.id === transition.from);
    const to = track.items.find((item) => item.id === transition.to);
    if (!from || !to || !(transition.duration > 0)) continue;
    const a = joinOf(from.id);
    const b = joinOf(to.id);
    const half = transition.duration / 2;
    const cut = itemEnd(from);
    const dip = dipColors[transition.kind];
    if (dip !== undefined) {
      a.dips.push({ start: cut - half, duration: half, dir: "out", color: dip });
      b.dips.push({ start: cut, duration: half, dir: "in", color: dip });
      a.soundOut = { start: cut - half, duration: half, dir: "out" };
      b.soundIn = { start: cut, duration: half, dir: "in" };
      continue;
    }
    const window = { start: cut - half, duration: transition.duration };
    a.after = Math.max(a.after, half);
    b.before = Math.max(b.before, half);
    a.soundOut = { ...window, dir: "out" };
    b.soundIn = { ...window, dir: "in" };
    if (transition.kind === "dissolve") b.dissolveIn = { ...window, dir: "in" };
    else if (sweepKinds.has(transition.kind)) {
      const kind = transition.kind as Sweep["kind"];
      a.sweeps.push({ ...window, dir: "out", kind });
      b.sweeps.push({ ...window, dir: "in", kind });
    }
  }
  return joins;
}

/** A ramp's value at `t`: rising 0 → 1 for "in", falling for "out"; a ramp of no length steps at its start. */
export function rampValue(ramp: Ramp, t: number): number {
  const p = ramp.duration > 0 ? Math.min(1, Math.max(0, (t - ramp.start) / ramp.duration)) : t >= ramp.start ? 1 : 0;
  return ramp.dir === "in" ? p : 1 - p;
}
