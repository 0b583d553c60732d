// The crop: shapes, fitting, dragging by its edges and corners, and keys.
import type { CropShape, Rect } from "./edits";

export const CROP_SHAPES: { value: CropShape; label: string }[] = [
  { value: "free", label: "Free" },
  { value: "original", label: "Original" },
  { value: "1:1", label: "Square" },
  { value: "16:9", label: "16:9" },
  { value: "9:16", label: "9:16" },
  { value: "4:3", label: "4:3" },
  { value: "3:4", label: "3:4" },
];

export type Handle = "nw" | "n" | "ne" | "e" | "se" | "s" | "sw" | "w";
export const HANDLES: Handle[] = ["nw", "n", "ne", "e", "se", "s", "sw", "w"];

const MIN = 16;

/** Width over height of a shape in an image of the size; null for a free crop. */
export function shapeRatio(shape: CropShape, width: number, height: number): number | null {
  if (shape === "free") return null;
  if (shape === "original") return width / height;
  const [a, b] = shape.split(":").map(Number) as [number, number];
  return a / b;
}

/** The crop rounded and kept inside the image. */
export function roundCrop(rect: Rect, width: number, height: number): Rect {
  const w = Math.min(width, Math.max(1, Math.round(rect.width)));
  const h = Math.min(height, Math.max(1, Math.round(rect.height)));
  return {
    x: Math.min(width - w, Math.max(0, Math.round(rect.x))),
    y: Math.min(height - h, Math.max(0, Math.round(rect.y))),
    width: w,
    height: h,
  };
}

/** The largest crop of `ratio` centred inside `rect`, or `rect` itself when it has that ratio already. */
export function fitRatio(rect: Rect, ratio: number | null, width: number, height: number): Rect {
  if (ratio === null || Math.abs(rect.width / rect.height - ratio) <= 0.01) return rect;
  let w = rect.width;
  let h = w / ratio;
  if (h > rect.height) {
    h = rect.height;
    w = h * ratio;
  }
  return roundCrop({ x: rect.x + (rect.width - w) / 2, y: rect.y + (rect.height - h) / 2, width: w, height: h }, width, height);
}

/** "Remove crop": the whole image, fitted to the shape. */
export const wholeCrop = (ratio: number | null, width: number, height: number) => fitRatio({ x: 0, y: 0, width, height }, ratio, width, height);

/** The crop after dragging `handle` (or the whole crop, "move") by (dx, dy) image pixels from `start`. */
export function dragCrop(start: Rect, handle: Handle | "move", dx: number, dy: number, width: number, height: number, ratio: number | null): Rect {
  if (handle === "move") {
    const x = Math.min(width - start.width, Math.max(0, start.x + dx));
    const y = Math.min(height - start.height, Math.max(0, start.y + dy));
    return roundCrop({ ...start, x, y }, width, height);
  }
  const minW = Math.min(MIN, width);
  const minH = Math.min(MIN, height);
  let left = start.x;
  let top = start.y;
  let right = start.x + start.width;
  let bottom = start.y + start.height;
  if (handle.includes("w")) left = Math.min(right - minW, Math.max(0, left + dx));
  if (handle.includes("e")) right = Math.max(left + minW, Math.min(width, right + dx));
  if (handle.includes("n")) top = Math.min(bottom - minH, Math.max(0, top + dy));
  if (handle.includes("s")) bottom = Math.max(top + minH, Math.min(height, bottom + dy));
  if (ratio !== null && handle.length === 2) {
    // A corner keeps the shape: the side that changed more leads, the other follows,
    // both held inside the image from the fixed corner.
    let w = right - left;
    let h = bottom - top;
    const maxW = handle.includes("w") ? start.x + start.width : width - start.x;
    const maxH = handle.includes("n") ? start.y + start.height : height - start.y;
    if (Math.abs(w / start.width - 1) >= Math.abs(h / start.height - 1)) h = w / ratio;
    else w = h * ratio;
    if (w > maxW) [w, h] = [maxW, maxW / ratio];
    if (h > maxH) [w, h] = [maxH * ratio, maxH];
    if (w < minW) [w, h] = [minW, minW / ratio];
    if (h < minH) [w, h] = [minH * ratio, minH];
    if (handle.includes("w")) left = start.x + start.width - w;
    right = left + w;
    if (handle.includes("n")) top = start.y + start.height - h;
    bottom = top + h;
  }
  return roundCrop({ x: left, y: top, width: right - left, height: bottom - top }, width, height);
}

/** The crop after an arrow key: moved by 1 % of the long side (1 pixel with Alt), or resized from the lower right with Shift. */
export function cropKey(rect: Rect, key: string, shift: boolean, alt: boolean, width: number, height: number): Rect | null {
  const d = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] }[key];
  if (!d) return null;
  const step = alt ? 1 : Math.max(1, Math.round(Math.max(width, height) * 0.01));
  const [dx, dy] = [d[0]! * step, d[1]! * step];
  if (shift) return dragCrop(rect, "se", dx, dy, width, height, null);
  return dragCrop(rect, "move", dx, dy, width, height, null);
}

/** The crop's label; translated with its values by the caller. */
export const CROP_LABEL = "Crop: {w} × {h}, from {x}, {y}. Use arrow keys to move it, and Shift with arrow keys to resize it.";
