// New drawings: a canvas of the chosen size and base, saved as a PNG in the library.
import { t } from "../../i18n/index";
import { context2d, encodeCanvas, makeCanvas } from "../layers/images";
import { libraryStore } from "../library-store";
import { MAX_SIDE } from "./edits";

export type Background = "none" | "#ffffff" | "#000000";

const fresh = new Set<string>();

/** Whether the path was just made by `createDrawing` (it opens on Draw, its layer "Layer 1"); asked once. */
export function takeFreshDrawing(path: string): boolean {
  return fresh.delete(path);
}

export const sideInRange = (side: number) => Number.isInteger(side) && side >= 1 && side <= MAX_SIDE;

/** Makes the drawing and answers its library path. */
export async function createDrawing(folder: string, name: string, size: { width: number; height: number }, background: Background): Promise<string> {
  if (!sideInRange(size.width) || !sideInRange(size.height)) throw new Error(t("Width and height must be between 1 and {MAX_SIDE} pixels.", [MAX_SIDE]));
  let canvas: HTMLCanvasElement;
  try {
    canvas = makeCanvas(size.width, size.height);
    const g = context2d(canvas);
    if (background !== "none") {
      g.fillStyle = background;
      g.fillRect(0, 0, size.width, size.height);
    }
  } catch {
    throw new Error(t("Drawing isn't possible here."));
  }
  const png = await encodeCanvas(canvas, "image/png");
  canvas.width = 0;
  if (!png) throw new Error(t("Couldn't create the drawing."));
  const stem = name.trim().replace(/\.png$/i, "");
  const path = await libraryStore.saveBlob(folder, `${stem}.png`, png);
  fresh.add(path);
  return path;
}
