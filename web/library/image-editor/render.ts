// Rendering the picture through its edits: for saving (halving large reductions
// step by step, so the result is not aliased) and for the preview copy.
import { context2d, makeCanvas, type AnyCanvas } from "../layers/images";
import { adjustPixels } from "./adjust";
import { isAdjusted, orient, outputSize, type PictureEdits } from "./edits";

export type Source = HTMLImageElement | AnyCanvas | ImageBitmap;
const sizeOf = (source: Source) =>
  source instanceof HTMLImageElement ? { width: source.naturalWidth, height: source.naturalHeight } : { width: source.width, height: source.height };

/** The sizes a reduction passes through: the crop, then halves while both halves stay at least the output. */
export function halvingSteps(crop: { width: number; height: number }, out: { width: number; height: number }): { width: number; height: number }[] {
  const w0 = Math.round(crop.width);
  const h0 = Math.round(crop.height);
  if (out.width > w0 / 2 || out.height > h0 / 2) return [];
  const steps = [{ width: w0, height: h0 }];
  for (;;) {
    const last = steps[steps.length - 1]!;
    const next = { width: Math.floor(last.width / 2), height: Math.floor(last.height / 2) };
    if (next.width < out.width || next.height < out.height) return steps;
    steps.push(next);
  }
}

/** The source (of its own, unturned size) turned, mirrored, cropped, scaled and adjusted, as saved. */
export function renderEdited(source: Source, edits: PictureEdits): HTMLCanvasElement {
  const { width, height } = sizeOf(source);
  const out = outputSize(edits);
  const { crop } = edits;
  const steps = halvingSteps(crop, out);
  const draw = (w: number, h: number) => {
    const canvas = makeCanvas(w, h);
    const g = context2d(canvas) as CanvasRenderingContext2D;
    g.imageSmoothingEnabled = true;
    g.imageSmoothingQuality = "high";
    return { canvas, g };
  };
  let result: HTMLCanvasElement;
  if (steps.length > 0) {
    let { canvas, g } = draw(steps[0]!.width, steps[0]!.height);
    orient(g, width, height, edits, crop.x, crop.y, steps[0]!.width / crop.width);
    g.drawImage(source, 0, 0);
    for (const step of steps.slice(1)) {
      const next = draw(step.width, step.height);
      next.g.drawImage(canvas, 0, 0, step.width, step.height);
      canvas.width = 0;
      ({ canvas, g } = next);
    }
    const last = draw(out.width, out.height);
    last.g.drawImage(canvas, 0, 0, out.width, out.height);
    canvas.width = 0;
    result = last.canvas;
  } else {
    const { canvas, g } = draw(out.width, out.height);
    orient(g, width, height, edits, crop.x, crop.y, out.width / crop.width);
    g.drawImage(source, 0, 0);
    result = canvas;
  }
  if (isAdjusted(edits.adjust)) {
    const g = context2d(result);
    const pixels = g.getImageData(0, 0, result.width, result.height);
    adjustPixels(pixels.data, edits.adjust);
    g.putImageData(pixels, 0, 0);
  }
  return result;
}

export const PREVIEW_SIDE = 1600;

/** A copy of the source whose long side is at most `side` pixels (the source itself when it is small enough). */
export function previewCopy(source: Source, side = PREVIEW_SIDE): Source {
  const { width, height } = sizeOf(source);
  const k = Math.min(1, side / Math.max(width, height));
  if (k === 1) return source;
  const canvas = makeCanvas(width * k, height * k);
  const g = context2d(canvas) as CanvasRenderingContext2D;
  g.imageSmoothingQuality = "high";
  g.drawImage(source, 0, 0, canvas.width, canvas.height);
  return canvas;
}
