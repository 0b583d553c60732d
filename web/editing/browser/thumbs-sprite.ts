// The thumbnail sprite drawn with the webview's video decoder: one tile per
// planned time, 72 pixels high, in a sprite 16 tiles wide. Runs in the thumbnail worker.
import { CanvasSink } from "mediabunny";
import { thumbnailPlan, tileTime, TILE_COLUMNS, TILE_HEIGHT, US, type ThumbRecord } from "../previews/preview-plan";
import { openInput } from "./reader-source";

export interface ThumbsAnswer {
  image: Blob | null;
  thumbs: ThumbRecord;
}

/** A tile's width for a picture of this display size: even, at least 2. */
export const tileWidthFor = (width: number, height: number): number =>
  width > 0 && height > 0 ? Math.max(2, Math.round((TILE_HEIGHT * width) / height / 2) * 2) : 2;

export async function drawThumbs(file: Blob, duration?: number): Promise<ThumbsAnswer> {
  const input = openInput(file);
  try {
    const length = duration !== undefined && duration > 0 ? duration : Math.round((await input.computeDuration()) * US);
    const plan = thumbnailPlan(length);
    const none = { image: null, thumbs: { ...plan, count: 0 } };
    const track = await input.getPrimaryVideoTrack();
    if (!track) return none;
    if (!(await track.canDecode())) throw new Error("This browser can't decode this file's video.");
    const tileWidth = tileWidthFor(track.displayWidth, track.displayHeight);
    const canvas = new OffscreenCanvas(tileWidth * TILE_COLUMNS, TILE_HEIGHT * plan.rows);
    const context = canvas.getContext("2d");
    if (!context) throw new Error("No canvas to draw thumbnails on.");
    context.fillStyle = "#000";
    context.fillRect(0, 0, canvas.width, canvas.height);
    const times: number[] = [];
    for (let i = 0; i < TILE_COLUMNS * plan.rows; i++) {
      const at = tileTime(plan, i);
      if (i > 0 && at >= length) break;
      times.push(at / US);
    }
    const sink = new CanvasSink(track, { width: tileWidth, height: TILE_HEIGHT, fit: "fill", poolSize: 2 });
    let count = 0;
    let i = 0;
    for await (const wrapped of sink.canvasesAtTimestamps(times)) {
      if (wrapped) {
        context.drawImage(wrapped.canvas, (i % TILE_COLUMNS) * tileWidth, Math.floor(i / TILE_COLUMNS) * TILE_HEIGHT);
        count = i + 1;
      }
      i++;
    }
    if (count === 0) return none;
    return { image: await canvas.convertToBlob({ type: "image/jpeg", quality: 0.75 }), thumbs: { ...plan, count } };
  } finally {
    input.dispose();
  }
}
