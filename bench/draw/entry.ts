// The page side of the drawing benchmark, bundled and run inside the real program.
import { context2d, makeCanvas } from "../../web/library/layers/images";
import { DabPlacer, brushSpacing, dabLook, type BrushSettings } from "../../web/library/image-editor/dabs";
import { BrushStroke } from "../../web/library/image-editor/painter";
import { fillAt } from "../../web/library/image-editor/fill";
import { tilesOf, tileBytes } from "../../web/library/image-editor/history";
import { stampFor } from "../../web/library/image-editor/tip";
import { createDrawing } from "../../web/library/image-editor/create-drawing";
import { savePicture } from "../../web/library/image-editor/save";
import { DrawingDocument, flatten } from "../../web/library/image-editor/document";
import { freshEdits } from "../../web/library/image-editor/edits";
import { decodeImage } from "../../web/library/layers/images";
import { library } from "../../web/library/library";

const brush: BrushSettings = { size: 24, hardness: 0.9, opacity: 1, angle: 0, roundness: 1, follow: "fixed", pressure: "off" };

/** A zigzag across the layer, as a pointer would report it. */
function path(side: number, points: number): { x: number; y: number; pressure: number }[] {
  return Array.from({ length: points }, (_, i) => ({ x: 40 + ((i * 37) % (side - 80)), y: 40 + ((i * 11 + Math.floor(i / 50) * 97) % (side - 80)), pressure: 1 }));
}

const layerOf = (side: number) => ({ id: 1, name: "Layer 1", visible: true, opacity: 1, blend: "source-over" as const, canvas: makeCanvas(side, side) });

/**
 * Brush dabs a second through the editor's stroke (`part` "editor"), or drawing the same cached
 * stamp at the same points (`part` "bare"). The two run as separate calls, with a pause between
 * them: run back to back, whichever ran second paid for collecting the first one's garbage or
 * took the memory it had given back.
 */
export function brushRun(side: number, points: number, part: "editor" | "bare") {
  const pts = path(side, points);
  const editor = () => {
    const layer = layerOf(side);
    context2d(layer.canvas).getImageData(0, 0, 1, 1);
    const t0 = performance.now();
    const stroke = new BrushStroke(layer, brush, "#e5484d", false, null);
    for (const p of pts) stroke.add(p);
    const step = stroke.end();
    const editorMs = performance.now() - t0;
    layer.canvas.width = 0;
    return { dabs: stroke.dabs, editorMs, undoBytes: step?.bytes ?? 0 };
  };
  const bareRun = () => {
    // The same dab places, then a bare loop of stamps on a canvas of the same size.
    const placer = new DabPlacer((dab) => brushSpacing(dabLook(brush, dab).size, brush.hardness));
    const places = pts.flatMap((p) => placer.add(p));
    const bare = makeCanvas(side, side);
    const g = context2d(bare);
    g.getImageData(0, 0, 1, 1);
    const stamp = stampFor(brush.size, brush.hardness, brush.roundness, "#e5484d");
    const t1 = performance.now();
    for (const d of places) g.drawImage(stamp.canvas, d.x - stamp.n / 2, d.y - stamp.n / 2);
    g.getImageData(0, 0, 1, 1); // wait for the drawing to land
    const bareMs = performance.now() - t1;
    bare.width = 0;
    return { places: places.length, bareMs };
  };
  return part === "editor" ? editor() : bareRun();
}

/** The undo size of a stroke of `dabs` dabs against its touched tiles at 8 bytes a pixel. */
export function undoRun(side: number, dabs: number) {
  const layer = layerOf(side);
  const stroke = new BrushStroke(layer, brush, "#000000", false, null);
  const spacing = brushSpacing(brush.size, brush.hardness);
  let touched: { x: number; y: number; width: number; height: number } | null = null;
  for (let i = 0; stroke.dabs < dabs; i++) {
    const x = 100 + ((i * spacing) % (side - 200));
    const y = 100 + Math.floor((i * spacing) / (side - 200)) * 40;
    const r = stroke.add({ x, y, pressure: 1 });
    if (r) touched = touched ? { x: Math.min(touched.x, r.x), y: Math.min(touched.y, r.y), width: Math.max(touched.x + touched.width, r.x + r.width) - Math.min(touched.x, r.x), height: Math.max(touched.y + touched.height, r.y + r.height) - Math.min(touched.y, r.y) } : r;
  }
  const step = stroke.end();
  const tiles = tilesOf(touched!, side, side);
  layer.canvas.width = 0;
  return { dabs: stroke.dabs, undoBytes: step?.bytes ?? 0, tileCount: tiles.length, tilesBytes: tileBytes(tiles), tileArea: tiles.length * 256 * 256 * 8 };
}

/** A bare scan-line fill on the raw bytes, no premultiplying, growing or painting: the anchor. */
function bareFill(data: Uint8ClampedArray, width: number, height: number, x: number, y: number, tolerance: number): number {
  const seen = new Uint8Array(width * height);
  const s = (y * width + x) * 4;
  const limit = tolerance * 2.55;
  const same = (p: number) => {
    const o = p * 4;
    return Math.abs(data[o]! - data[s]!) <= limit && Math.abs(data[o + 1]! - data[s + 1]!) <= limit && Math.abs(data[o + 2]! - data[s + 2]!) <= limit && Math.abs(data[o + 3]! - data[s + 3]!) <= limit;
  };
  const stack = [x, y];
  let count = 0;
  while (stack.length) {
    const py = stack.pop()!;
    let px = stack.pop()!;
    const row = py * width;
    while (px > 0 && !seen[row + px - 1] && same(row + px - 1)) px--;
    let up = false;
    let down = false;
    for (; px < width && !seen[row + px] && same(row + px); px++) {
      seen[row + px] = 1;
      count++;
      if (py > 0) {
        const u = !seen[row - width + px] && same(row - width + px);
        if (u && !up) stack.push(px, py - 1);
        up = u;
      }
      if (py < height - 1) {
        const d = !seen[row + width + px] && same(row + width + px);
        if (d && !down) stack.push(px, py + 1);
        down = d;
      }
    }
  }
  return count;
}

/** The editor's fill of a gradient at tolerance 12, or the bare fill of the same pixels; `part` as for the brush. */
export function fillRun(side: number, part: "editor" | "bare") {
  const layer = layerOf(side);
  const g = context2d(layer.canvas);
  const gradient = g.createLinearGradient(0, 0, side, side);
  gradient.addColorStop(0, "#000000");
  gradient.addColorStop(1, "#ffffff");
  g.fillStyle = gradient;
  g.fillRect(0, 0, side, side);
  // The gradient is drawn before the clock starts: reading one pixel makes the canvas finish it.
  g.getImageData(0, 0, 1, 1);
  const editor = () => {
    const t0 = performance.now();
    const step = fillAt(layer, null, side / 2, side / 2, { tolerance: 12, opacity: 1 }, [229, 72, 77], null);
    const editorMs = performance.now() - t0;
    step?.undo();
    return editorMs;
  };
  const bareRun = () => {
    const t1 = performance.now();
    const data = g.getImageData(0, 0, side, side).data;
    const filled = bareFill(data, side, side, side / 2, side / 2, 12);
    return { filled, bareMs: performance.now() - t1 };
  };
  const result = part === "editor" ? { editorMs: editor() } : bareRun();
  layer.canvas.width = 0;
  return result;
}

/** Creating a drawing of the side (a PNG through the library), then saving it with one drawn layer over it. */
export async function bigRun(side: number) {
  const t0 = performance.now();
  const path = await createDrawing("Recordings/Images", `Big ${side}`, { width: side, height: side }, "#ffffff");
  const createMs = performance.now() - t0;
  const picture = await decodeImage(await library().readBlob(path));
  const doc = new DrawingDocument(side, side);
  const layer = doc.newLayer("Layer 1", picture);
  doc.activeId = layer.id;
  context2d(layer.canvas).fillRect(10, 10, 100, 100);
  const t1 = performance.now();
  await savePicture({ path, picture, edits: freshEdits(side, side), doc, format: "png", target: "over" }, flatten);
  const saveMs = performance.now() - t1;
  layer.canvas.width = 0;
  return { path, createMs, saveMs };
}
