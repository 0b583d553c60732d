import { t } from "../../i18n/index";

// Turning a chosen picture into the small square the service keeps.

export const PICTURE_SIDE = 256;
export const PICTURE_MAX_CHARS = 49_152;
export const PICTURE_QUALITIES = [0.85, 0.75, 0.6, 0.45, 0.3] as const;
export const ZOOM_MIN = 1;
export const ZOOM_MAX = 4;
export const ZOOM_STEP = 0.05;

export class PictureError extends Error {
  override readonly name = "PictureError";
}

/** The part of the picture inside the circle: a square of side `side` around the centre, in image pixels. */
export interface Placement {
  centerX: number;
  centerY: number;
  zoom: number;
}

export interface Square {
  x: number;
  y: number;
  side: number;
}

/** The square a placement shows, kept inside the picture. */
export function squareOf(width: number, height: number, placement: Placement): Square {
  const zoom = Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, placement.zoom));
  const side = Math.min(width, height) / zoom;
  const x = Math.min(width - side, Math.max(0, placement.centerX - side / 2));
  const y = Math.min(height - side, Math.max(0, placement.centerY - side / 2));
  return { x, y, side };
}

/** The placement moved by a distance in image pixels, with its centre kept where the square still fits. */
export function moved(width: number, height: number, placement: Placement, dx: number, dy: number): Placement {
  const square = squareOf(width, height, { ...placement, centerX: placement.centerX + dx, centerY: placement.centerY + dy });
  return { ...placement, centerX: square.x + square.side / 2, centerY: square.y + square.side / 2 };
}

export function zoomed(placement: Placement, zoom: number): Placement {
  const stepped = Math.round(zoom / ZOOM_STEP) * ZOOM_STEP;
  return { ...placement, zoom: Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, Number(stepped.toFixed(2)))) };
}

type MakeCanvas = () => HTMLCanvasElement | OffscreenCanvasLike;
interface OffscreenCanvasLike {
  width: number;
  height: number;
  getContext(kind: "2d"): CanvasRenderingContext2D | null;
  toDataURL(type: string, quality?: number): string;
}

/**
 * Draws the square into a 256 × 256 canvas and encodes it as WebP when the canvas can (else JPEG),
 * trying lower qualities in turn, and answers the first data address short enough to keep.
 */
export function encodePicture(
  image: CanvasImageSource,
  square: Square,
  makeCanvas: MakeCanvas = () => document.createElement("canvas"),
): string {
  const canvas = makeCanvas();
  canvas.width = PICTURE_SIDE;
  canvas.height = PICTURE_SIDE;
  const context = canvas.getContext("2d");
  if (!context) throw new PictureError(t("This device can't make the picture smaller."));
  context.imageSmoothingEnabled = true;
  context.imageSmoothingQuality = "high";
  context.drawImage(image, square.x, square.y, square.side, square.side, 0, 0, PICTURE_SIDE, PICTURE_SIDE);
  const type = canvas.toDataURL("image/webp", 0.85).startsWith("data:image/webp") ? "image/webp" : "image/jpeg";
  for (const quality of PICTURE_QUALITIES) {
    const url = canvas.toDataURL(type, quality);
    if (url.length <= PICTURE_MAX_CHARS) return url;
  }
  throw new PictureError(t("That picture couldn't be made small enough. Try another."));
}

/** Opens a chosen file as an image, or refuses with the sentence the user sees. */
export async function loadPicture(file: Blob): Promise<ImageBitmap> {
  try {
    return await createImageBitmap(file);
  } catch {
    throw new PictureError(t("This device can't open that file as an image. Try a JPEG or PNG."));
  }
}
