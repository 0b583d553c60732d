// Background tracks in the step graph: one bar per track in lanes under the
// steps, reaching across the columns of the steps it plays under, with a start
// handle at its start step, an end handle at each end step and a handle that
// adds an end. Where each goes, and what dropping a handle makes of the track.
import { stepById } from "../project/items";
import { soundtrackSpan } from "../project/flow/walks";
import type { Project, Soundtrack } from "../project/model";

export const LANE_H = 34;
export const HANDLE_W = 14;
const ADD_GAP = 6;

export type BarHandleKind = "start" | "end" | "add";

export interface BarHandle {
  kind: BarHandleKind;
  /** The start step, or the end step this handle stands for; none for the adding handle. */
  step?: string;
  /** Left edge inside the canvas. */
  x: number;
}

export interface BarPlace {
  track: Soundtrack;
  x: number;
  y: number;
  width: number;
  handles: BarHandle[];
}

/**
 * The bars of the project's background tracks, each in its own lane from `top`.
 * A track whose start step is gone has no place to show and is left out (its
 * problem says so).
 */
export function backgroundBars(project: Project, pos: ReadonlyMap<string, { x: number }>, nodeWidth: number, top: number): BarPlace[] {
  const bars: BarPlace[] = [];
  project.soundtracks.forEach((track, lane) => {
    const start = pos.get(track.startWith);
    if (!start || !stepById(project, track.startWith)) return;
    const ends = [...new Set(track.endWith)].filter((id) => pos.has(id));
    const lefts = [...soundtrackSpan(project, track), ...ends].map((id) => pos.get(id)?.x).filter((x): x is number => x !== undefined);
    const left = Math.min(start.x, ...lefts);
    const right = Math.max(start.x, ...lefts) + nodeWidth;
    const handles: BarHandle[] = [{ kind: "start", step: track.startWith, x: start.x }];
    // Ends in one column (one on each branch) sit side by side, not on top of each other.
    const taken = new Map<number, number>();
    for (const id of ends) {
      const column = pos.get(id)!.x;
      const n = taken.get(column) ?? 0;
      taken.set(column, n + 1);
      handles.push({ kind: "end", step: id, x: column + nodeWidth - HANDLE_W * (n + 1) });
    }
    handles.push({ kind: "add", x: right + ADD_GAP });
    bars.push({ track, x: left, y: top + lane * LANE_H, width: right - left, handles });
  });
  return bars;
}

/**
 * The track after a handle was dropped on `target` (a step, or nothing when it
 * was dropped away from every step); null when the drop changes nothing.
 */
export function droppedHandle(track: Soundtrack, handle: { kind: BarHandleKind; step?: string }, target: string | null): Soundtrack | null {
  switch (handle.kind) {
    case "start":
      return target && target !== track.startWith ? { ...track, startWith: target } : null;
    case "add":
      return target && !track.endWith.includes(target) ? { ...track, endWith: [...track.endWith, target] } : null;
    case "end":
      if (target === handle.step) return null;
      if (target === null) return withoutEnd(track, handle.step!);
      return { ...track, endWith: [...new Set(track.endWith.map((id) => (id === handle.step ? target : id)))] };
  }
}

export const withoutEnd = (track: Soundtrack, step: string): Soundtrack => ({ ...track, endWith: track.endWith.filter((id) => id !== step) });
