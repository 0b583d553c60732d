// Drawing one composed picture of a take: black, the screen in its rectangle,
// the camera's crop in the camera's rectangle (left out until the camera has a picture).
import type { FittedArrangement } from "./take-layouts";

type Context = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

export function drawComposed(context: Context, a: FittedArrangement, screen: CanvasImageSource, camera: CanvasImageSource | null): void {
  context.fillStyle = "#000";
  context.fillRect(0, 0, a.width, a.height);
  context.drawImage(screen, a.screen.x, a.screen.y, a.screen.width, a.screen.height);
  if (camera) {
    const k = a.cameraCrop;
    context.drawImage(camera, k.x, k.y, k.width, k.height, a.camera.x, a.camera.y, a.camera.width, a.camera.height);
  }
}

/** The camera's picture size until its first picture arrives. */
export const CAMERA_UNTIL_KNOWN = { width: 1280, height: 720 } as const;
