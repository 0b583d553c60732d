// Selections: polygons (a rectangle is four points), optionally inverted, drawn
// into an alpha mask when pixels need it.
import { context2d, makeCanvas } from "../layers/images";
import type { SelectionMask } from "./retouch";

export interface Point {
  x: number;
  y: number;
}

export interface Selection {
  shapes: Point[][];
  inverted: boolean;
}

/** The gap under which a new point of a shape being drawn is skipped. */
export const pointGap = (tool: "rectangle" | "lasso") => (tool === "lasso" ? 2 : 0.5);

export const clampPoint = (p: Point, width: number, height: number): Point => ({
  x: Math.min(width, Math.max(0, p.x)),
  y: Math.min(height, Math.max(0, p.y)),
});

/** Adds a point to a lasso draft, clamped, unless it lies too close to the last one. */
export function addLassoPoint(draft: Point[], p: Point, width: number, height: number): Point[] {
  const q = clampPoint(p, width, height);
  const last = draft[draft.length - 1];
  if (last && Math.hypot(q.x - last.x, q.y - last.y) < pointGap("lasso")) return draft;
  return [...draft, q];
}

export function rectangleShape(a: Point, b: Point, width: number, height: number): Point[] {
  const p = clampPoint(a, width, height);
  const q = clampPoint(b, width, height);
  return [p, { x: q.x, y: p.y }, q, { x: p.x, y: q.y }];
}

export function polygonArea(points: readonly Point[]): number {
  let sum = 0;
  for (let i = 0; i < points.length; i++) {
    const a = points[i]!;
    const b = points[(i + 1) % points.length]!;
    sum += a.x * b.y - b.x * a.y;
  }
  return Math.abs(sum) / 2;
}

/** The selection after a shape is finished: a shape too small clears it, unless it was being added to. */
export function finishShape(current: Selection | null, shape: Point[], adding: boolean): Selection | null {
  const usable = shape.length >= 3 && polygonArea(shape) >= 4;
  if (!usable) return adding ? current : null;
  if (adding && current) return { ...current, shapes: [...current.shapes, shape] };
  return { shapes: [shape], inverted: false };
}

export const selectAll = (width: number, height: number): Selection => ({
  shapes: [[{ x: 0, y: 0 }, { x: width, y: 0 }, { x: width, y: height }, { x: 0, y: height }]],
  inverted: false,
});

export const invertSelection = (selection: Selection | null, width: number, height: number): Selection | null =>
  selection ? { ...selection, inverted: !selection.inverted } : { ...selectAll(width, height), inverted: true };

export function tracePath(g: CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D, selection: Selection): void {
  g.beginPath();
  for (const shape of selection.shapes) {
    shape.forEach((p, i) => (i === 0 ? g.moveTo(p.x, p.y) : g.lineTo(p.x, p.y)));
    g.closePath();
  }
}

/** The selection as a canvas whose alpha is the selection (white where selected). */
export function selectionCanvas(selection: Selection, width: number, height: number): HTMLCanvasElement {
  const canvas = makeCanvas(width, height);
  const g = context2d(canvas);
  g.fillStyle = "#fff";
  if (selection.inverted) {
    g.fillRect(0, 0, width, height);
    g.globalCompositeOperation = "destination-out";
  }
  tracePath(g, selection);
  g.fill("nonzero");
  return canvas;
}

export function selectionMask(selection: Selection, width: number, height: number): SelectionMask {
  const canvas = selectionCanvas(selection, width, height);
  const rgba = context2d(canvas).getImageData(0, 0, width, height).data;
  const alpha = new Uint8Array(width * height);
  for (let i = 0; i < alpha.length; i++) alpha[i] = rgba[i * 4 + 3]!;
  canvas.width = 0;
  return { alpha, width };
}

/** The bounding box of the selection's shapes, in whole pixels inside the image (the whole image when inverted). */
export function selectionBounds(selection: Selection, width: number, height: number): { x: number; y: number; width: number; height: number } {
  if (selection.inverted) return { x: 0, y: 0, width, height };
  const points = selection.shapes.flat();
  const x0 = Math.max(0, Math.floor(Math.min(...points.map((p) => p.x))));
  const y0 = Math.max(0, Math.floor(Math.min(...points.map((p) => p.y))));
  const x1 = Math.min(width, Math.ceil(Math.max(...points.map((p) => p.x))));
  const y1 = Math.min(height, Math.ceil(Math.max(...points.map((p) => p.y))));
  return { x: x0, y: y0, width: Math.max(0, x1 - x0), height: Math.max(0, y1 - y0) };
}
