// What a timeline shows and plays at one moment: the visits stacked bottom
// first with their blends, shifts, fades and gains, and the background tracks.
import type { Run, Visit } from "../project/flow/timeline";
import { assetById, sceneById, stepById } from "../project/items";
import type { Project, QuestionStep, Soundtrack } from "../project/model";
import { sceneModel, soundGain } from "./scene-model";

export interface PlayTimeline {
  visits: readonly Visit[];
  runs: readonly Run[];
  duration: number | null;
}

export interface StackEntry {
  visit: Visit;
  /** Time inside the visit. */
  at: number;
  held: boolean;
  blend?: { kind: string; progress: number };
  shift?: number;
  fade?: { color: string; amount: number };
}

export interface UnderState {
  soundtrack: string;
  asset: string;
  fit: "cover" | "contain";
  position: number;
  playing: boolean;
}

export interface VisitState extends StackEntry {
  gain: number;
  under: UnderState[];
}

export interface TrackState {
  key: string;
  soundtrack: string;
  asset: string;
  loop: boolean;
  position: number;
  gain: number;
  playing: boolean;
  ended: boolean;
}

export interface FrameState {
  stack: StackEntry[];
  visits: VisitState[];
  tracks: TrackState[];
}

/** A visit's length; a question still waiting runs on. */
export const visitLength = (visit: Visit): number =>
  visit.kind === "question" ? (visit.end === null ? Infinity : visit.end - visit.start) : visit.duration;

const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

function fadeOf(visit: Visit, at: number): StackEntry["fade"] {
  if (visit.kind === "question") return undefined;
  const length = visit.duration;
  let fade: StackEntry["fade"];
  if (visit.fadeIn && visit.fadeIn.duration > 0 && at < visit.fadeIn.duration) fade = { color: visit.fadeIn.color, amount: 1 - at / visit.fadeIn.duration };
  if (visit.fadeOut && visit.fadeOut.duration > 0 && at > length - visit.fadeOut.duration) {
    const amount = clamp01((at - (length - visit.fadeOut.duration)) / visit.fadeOut.duration);
    if (!fade || amount > fade.amount) fade = { color: visit.fadeOut.color, amount };
  }
  return fade;
}

/** Ranges of scene time in which a scene visit makes sound, for ducking. */
export type Audible = (visit: Visit) => readonly { start: number; end: number }[] | undefined;

export function frameState(project: Project, timeline: PlayTimeline, t: number, audible?: Audible): FrameState {
  const visits = timeline.visits;
  let top = -1;
  for (let i = 0; i < visits.length; i++) if (visits[i]!.start <= t) top = i;
  const stack: StackEntry[] = [];
  const entry = (visit: Visit): StackEntry => {
    const length = visitLength(visit);
    const held = t - visit.start >= length;
    const at = held ? Math.max(0, length - 1) : t - visit.start;
    const fade = fadeOf(visit, at);
    return { visit, at, held, ...(fade ? { fade } : {}) };
  };
  if (top >= 0) {
    const upper = visits[top]!;
    const upperEntry = entry(upper);
    const overlap = upper.overlapIn;
    const blending = overlap && overlap.duration > 0 && t < upper.start + overlap.duration && top > 0;
    let lowest = upper;
    if (blending) {
      const progress = clamp01((t - upper.start) / overlap.duration);
      upperEntry.blend = { kind: overlap.kind, progress };
      const below = entry(visits[top - 1]!);
      if (overlap.kind === "slide-left") below.shift = -progress;
      if (overlap.kind === "slide-right") below.shift = progress;
      stack.push(below);
      lowest = visits[top - 1]!;
    }
    if (lowest.kind !== "scene") {
      const step = stepById(project, lowest.node) as QuestionStep | undefined;
      if ((step?.backdrop ?? "hold") === "hold") {
        const index = visits.indexOf(lowest);
        for (let i = index - 1; i >= 0; i--) {
          const earlier = visits[i]!;
          if (earlier.kind !== "scene") continue;
          const length = visitLength(earlier);
          stack.unshift({ visit: earlier, at: Math.max(0, length - 1), held: true });
          break;
        }
      }
    }
    stack.push(upperEntry);
  }

  const nextOverlap = (visit: Visit) => {
    const next = visits[visits.indexOf(visit) + 1];
    if (!next?.overlapIn || next.overlapIn.duration <= 0 || t < next.start) return 0;
    return clamp01((t - next.start) / next.overlapIn.duration);
  };
  const tracks = trackStates(project, timeline, t, audible);
  const states: VisitState[] = stack.map((e) => {
    const gain = e.held ? 0 : (1 - (e.fade?.amount ?? 0)) * (e.blend?.progress ?? 1) * (1 - nextOverlap(e.visit));
    return { ...e, gain, under: e.visit.kind === "scene" ? underOf(project, tracks) : [] };
  });
  return { stack, visits: states, tracks };
}

function underOf(project: Project, tracks: readonly TrackState[]): UnderState[] {
  const out: UnderState[] = [];
  for (const state of tracks) {
    const track = project.soundtracks.find((s) => s.id === state.soundtrack);
    const asset = assetById(project, state.asset);
    if (!track?.picture || !asset || asset.kind === "audio") continue;
    out.push({ soundtrack: track.id, asset: asset.id, fit: track.picture.fit === "contain" ? "contain" : "cover", position: asset.kind === "image" ? 0 : state.position, playing: state.playing });
  }
  return out;
}

/** The stretches in which a question or card waits. */
function waitsOf(visits: readonly Visit[], t: number): { start: number; end: number }[] {
  return visits
    .filter((v) => v.kind !== "scene" && v.start <= t)
    .map((v) => ({ start: v.start, end: v.kind === "question" ? (v.end ?? Infinity) : v.start + v.duration }));
}

function sceneSounding(project: Project, visits: readonly Visit[], t: number, audible?: Audible): boolean {
  for (const visit of visits) {
    if (visit.kind !== "scene" || t < visit.start || t >= visit.start + visit.duration) continue;
    const at = t - visit.start;
    const ranges = audible?.(visit);
    if (ranges) {
      if (ranges.some((r) => at >= r.start && at < r.end)) return true;
      continue;
    }
    const scene = sceneById(project, visit.node);
    if (scene && sceneModel(project, scene).sounds.some((s) => soundGain(s, at) > 0)) return true;
  }
  return false;
}

export function trackStates(project: Project, timeline: PlayTimeline, t: number, audible?: Audible): TrackState[] {
  const out: TrackState[] = [];
  const waits = waitsOf(timeline.visits, t);
  timeline.runs.forEach((run, i) => {
    const track: Soundtrack | undefined = project.soundtracks.find((s) => s.id === run.soundtrack);
    if (!track || t < run.start) return;
    const fadeOut = track.fadeOut ?? 0;
    const end = run.end ?? Infinity;
    if (t >= end + (run.fadeAfter ? fadeOut : 0)) return;
    const inRun = waits.filter((w) => w.end > run.start && w.start < end);
    let time = t - run.start;
    let waiting = false;
    for (const w of inRun) {
      if (w.start <= t && t < w.end) waiting = true;
      if (track.whileWaiting === "pause") time -= Math.max(0, Math.min(t, w.end) - Math.max(run.start, w.start));
    }
    const asset = assetById(project, track.asset);
    let position = (track.sourceIn ?? 0) + time;
    let ended = false;
    const length = asset?.duration;
    if (length !== undefined && length > 0 && position >= length) {
      if (track.loop) position %= length;
      else ended = true;
    }
    let gain = track.volume ?? 1;
    if (track.duck !== undefined && sceneSounding(project, timeline.visits, t, audible)) gain *= track.duck;
    if (track.whileWaiting === "quiet" && waiting) gain *= track.duck ?? 0.3;
    const runLength = end - run.start;
    const fadeIn = Math.min(track.fadeIn ?? 0, runLength);
    if (fadeIn > 0) gain *= clamp01((t - run.start) / fadeIn);
    if (fadeOut > 0 && Number.isFinite(end)) {
      const f = run.fadeAfter ? fadeOut : Math.min(fadeOut, runLength);
      const from = run.fadeAfter ? end : end - f;
      gain *= 1 - clamp01((t - from) / f);
    }
    const paused = waiting && track.whileWaiting === "pause";
    out.push({ key: `bg-${i}-${run.soundtrack}`, soundtrack: run.soundtrack, asset: track.asset, loop: !!track.loop, position, gain, playing: !ended && !paused, ended });
  });
  return out;
}
