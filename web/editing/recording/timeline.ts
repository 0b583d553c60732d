// The rules of the edit screen's timeline: which part of a cut or mute a press
// takes hold of, where a dragged edge lands (snapped, never past its
// neighbours, never shorter than the shortest span), the zoomed view, the
// ruler's ticks and the elastic stretch past either end.
import { MIN_SPAN, type Span } from "./spans";

export type Grip = "start" | "end" | "whole";

/** Pixels a press may be from an edge and still take it. */
export const edgeReach = (touch: boolean) => (touch ? 16 : 8);
/** Pixels a press must move before it drags. */
export const dragThreshold = (touch: boolean) => (touch ? 8 : 3);
/** Pixels within which a dragged edge snaps. */
export const SNAP_PX = 8;
/** Pixels the view stretches at most past either end. */
export const ELASTIC_PX = 48;
/** Pixels one second takes at the largest zoom. */
export const MAX_PX_PER_SECOND = 400;

/** Near an edge (but never more than a third of the span's width from it) the edge; elsewhere the whole span. */
export function grip(startPx: number, endPx: number, x: number, touch: boolean): Grip {
  const reach = Math.min(edgeReach(touch), (endPx - startPx) / 3);
  if (x - startPx <= reach) return "start";
  if (endPx - x <= reach) return "end";
  return "whole";
}

export interface DragRoom {
  duration: number;
  playhead: number;
  pxPerSecond: number;
  /** Spans the dragged one cannot pass: the other cuts (and, for a mute, the other mutes). */
  walls: readonly Span[];
  /** Edges it snaps to besides 0, the end and the playhead. */
  edges: readonly number[];
}

/** `span` with its `part` moved by `delta` seconds: snapped within 8 px, held between its walls, at least 0.05 s long. */
export function dragSpan(span: Span, part: Grip, delta: number, room: DragRoom): Span {
  const lo = Math.max(0, ...room.walls.filter((w) => w.end <= span.start + 1e-9).map((w) => w.end));
  const hi = Math.min(room.duration, ...room.walls.filter((w) => w.start >= span.end - 1e-9).map((w) => w.start));
  const reach = SNAP_PX / room.pxPerSecond;
  const points = [0, room.duration, room.playhead, ...room.edges];
  const pull = (t: number): number => {
    let best = 0;
    for (const p of points) if (Math.abs(p - t) <= reach && (best === 0 || Math.abs(p - t) < Math.abs(best))) best = p - t;
    return best;
  };
  const clamp = (v: number, a: number, b: number) => Math.min(Math.max(v, a), b);
  if (part === "start") {
    const s = span.start + delta;
    return { start: clamp(s + pull(s), lo, span.end - MIN_SPAN), end: span.end };
  }
  if (part === "end") {
    const e = span.end + delta;
    return { start: span.start, end: clamp(e + pull(e), span.start + MIN_SPAN, hi) };
  }
  const length = span.end - span.start;
  let s = span.start + delta;
  const a = pull(s);
  const b = pull(s + length);
  if (a !== 0 && (b === 0 || Math.abs(a) <= Math.abs(b))) s += a;
  else s += b;
  s = clamp(s, lo, Math.max(lo, hi - length));
  return { start: s, end: Math.min(s + length, hi) };
}

export interface View {
  /** 1 shows the whole recording. */
  zoom: number;
  /** Seconds at the left edge. */
  offset: number;
}

export const maxZoom = (duration: number, width: number): number => Math.max(1, (MAX_PX_PER_SECOND * duration) / Math.max(1, width));

/** The view scaled by `factor`, keeping the time under `anchor` (a fraction of the width) where it is. */
export function zoomAt(view: View, factor: number, anchor: number, duration: number, width: number): View {
  const zoom = Math.min(maxZoom(duration, width), Math.max(1, view.zoom * factor));
  const at = view.offset + (anchor * duration) / view.zoom;
  return clampView({ zoom, offset: at - (anchor * duration) / zoom }, duration);
}

export function clampView(view: View, duration: number): View {
  const shown = duration / view.zoom;
  return { zoom: view.zoom, offset: Math.min(Math.max(0, view.offset), Math.max(0, duration - shown)) };
}

const TICKS = [0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800];

/** Seconds between ruler ticks: the first step at least 80 px wide. */
export function rulerStep(pxPerSecond: number): number {
  return TICKS.find((step) => step * pxPerSecond >= 80) ?? 3600;
}

/** How far the view shows a drag `over` pixels past its end: less and less, never more than 48 px. */
export function elastic(over: number): number {
  const size = Math.abs(over);
  return Math.sign(over) * ELASTIC_PX * (size / (size + ELASTIC_PX));
}
