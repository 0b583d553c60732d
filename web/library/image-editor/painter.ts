// Strokes on a layer: the brush and eraser draw stamps into an overlay that is
// composited once at the end; smudge, blur, dodge and burn change the layer's
// pixels dab by dab. Each stroke ends as one undo step, or is cancelled whole.
import { context2d, makeCanvas, type Context2D } from "../layers/images";
import { DabPlacer, brushSpacing, dabLook, retouchSpacing, type BrushSettings, type Dab, type RetouchTool, type StrokePoint } from "./dabs";
import type { Layer } from "./document";
import { TILE, TileRecorder, tilesOf, type Step } from "./history";
import { retouch, dabArea, type SelectionMask, type SmudgeState } from "./retouch";
import type { RetouchSettings } from "./settings";
import { stampFor, tipCoverage, type Stamp, type Tip } from "./tip";

type Rect = { x: number; y: number; width: number; height: number };

function union(a: Rect | null, b: Rect): Rect {
  if (!a) return b;
  const x = Math.min(a.x, b.x);
  const y = Math.min(a.y, b.y);
  return { x, y, width: Math.max(a.x + a.width, b.x + b.width) - x, height: Math.max(a.y + a.height, b.y + b.height) - y };
}

function clip(rect: Rect, width: number, height: number): Rect | null {
  const x = Math.max(0, Math.floor(rect.x));
  const y = Math.max(0, Math.floor(rect.y));
  const x1 = Math.min(width, Math.ceil(rect.x + rect.width));
  const y1 = Math.min(height, Math.ceil(rect.y + rect.height));
  return x1 > x && y1 > y ? { x, y, width: x1 - x, height: y1 - y } : null;
}

export interface Stroke {
  add(point: StrokePoint): Rect | null;
  /** What the stroke draws over the layer until it ends, or null when it changes the layer itself. */
  readonly overlay: HTMLCanvasElement | null;
  /** Draws the overlay onto `g`, which holds the layer's pixels (in any transform), as the end will. */
  drawOver(g: Context2D): void;
  end(): Step | null;
  cancel(): void;
}

/** The brush or eraser: dabs into an overlay, shown over the layer and composited once. */
export class BrushStroke implements Stroke {
  readonly overlay: HTMLCanvasElement;
  readonly #g: CanvasRenderingContext2D;
  readonly #placer: DabPlacer;
  readonly #stamp: Stamp;
  /** The tiles (of `tilesOf` the whole layer, row by row) a dab reached. */
  readonly #tiles: Uint8Array;
  readonly #across: number;
  readonly #width: number;
  readonly #height: number;
  #dirty: Rect | null = null;
  /** The overlay's alpha as last set. */
  #alpha = 1;
  dabs = 0;

  constructor(
    readonly layer: Layer,
    readonly brush: BrushSettings,
    readonly color: string,
    readonly eraser: boolean,
    readonly selection: HTMLCanvasElement | null,
  ) {
    const { width, height } = layer.canvas;
    this.overlay = makeCanvas(width, height);
    this.#g = context2d(this.overlay) as CanvasRenderingContext2D;
    this.#placer = new DabPlacer((dab) => brushSpacing(dabLook(brush, dab).size, brush.hardness));
    // Size, hardness, roundness and colour hold for the whole stroke: one stamp serves every dab.
    this.#stamp = stampFor(brush.size, brush.hardness, brush.roundness, eraser ? "#000000" : color);
    this.#width = width;
    this.#height = height;
    this.#across = Math.ceil(width / TILE);
    this.#tiles = new Uint8Array(this.#across * Math.ceil(height / TILE));
  }

  /** Draws the dab; answers half the side of the square it covers. */
  #dab(dab: Dab): number {
    const look = dabLook(this.brush, dab);
    const stamp = this.#stamp;
    const k = look.size / this.brush.size;
    const g = this.#g;
    if (look.alpha !== this.#alpha) g.globalAlpha = this.#alpha = look.alpha;
    if (look.angle !== 0 || k !== 1) {
      g.setTransform(k, 0, 0, k, dab.x, dab.y);
      if (look.angle !== 0) g.rotate(look.angle);
      g.drawImage(stamp.canvas, -stamp.n / 2, -stamp.n / 2);
      g.setTransform(1, 0, 0, 1, 0, 0);
    } else g.drawImage(stamp.canvas, dab.x - stamp.n / 2, dab.y - stamp.n / 2);
    this.dabs++;
    const half = (stamp.n * k) / 2 + 1;
    // The tiles under the dab's square, noted for undo.
    const tx0 = Math.max(0, Math.floor((dab.x - half) / TILE));
    const tx1 = Math.min(this.#across - 1, Math.floor(Math.min(this.#width - 1, dab.x + half) / TILE));
    const ty0 = Math.max(0, Math.floor((dab.y - half) / TILE));
    const ty1 = Math.floor(Math.min(this.#height - 1, dab.y + half) / TILE);
    for (let ty = ty0; ty <= ty1; ty++) for (let tx = tx0; tx <= tx1; tx++) this.#tiles[ty * this.#across + tx] = 1;
    return half;
  }

  add(point: StrokePoint): Rect | null {
    let x0 = Infinity;
    let y0 = Infinity;
    let x1 = -Infinity;
    let y1 = -Infinity;
    for (const dab of this.#placer.add(point)) {
      const half = this.#dab(dab);
      x0 = Math.min(x0, dab.x - half);
      y0 = Math.min(y0, dab.y - half);
      x1 = Math.max(x1, dab.x + half);
      y1 = Math.max(y1, dab.y + half);
    }
    if (x0 === Infinity) return null;
    const changed = { x: x0, y: y0, width: x1 - x0, height: y1 - y0 };
    if (this.#alpha !== 1) this.#g.globalAlpha = this.#alpha = 1;
    const rect = clip(changed, this.#width, this.#height);
    if (!rect) return null;
    if (this.selection) {
      // The selection masks every dab.
      this.#g.globalCompositeOperation = "destination-in";
      this.#g.drawImage(this.selection, rect.x, rect.y, rect.width, rect.height, rect.x, rect.y, rect.width, rect.height);
      this.#g.globalCompositeOperation = "source-over";
    }
    this.#dirty = union(this.#dirty, rect);
    return rect;
  }

  drawOver(g: Context2D): void {
    const alpha = g.globalAlpha;
    const blend = g.globalCompositeOperation;
    g.globalAlpha = this.brush.opacity;
    g.globalCompositeOperation = this.eraser ? "destination-out" : "source-over";
    g.drawImage(this.overlay, 0, 0);
    g.globalAlpha = alpha;
    g.globalCompositeOperation = blend;
  }

  end(): Step | null {
    const rect = this.#dirty;
    if (!rect) return null;
    const { width, height } = this.layer.canvas;
    const recorder = new TileRecorder(this.layer.canvas);
    const reached = tilesOf({ x: 0, y: 0, width, height }, width, height).filter((_, i) => this.#tiles[i]);
    for (const tile of reached) recorder.touch(tile);
    const g = context2d(this.layer.canvas);
    g.globalAlpha = this.brush.opacity;
    g.globalCompositeOperation = this.eraser ? "destination-out" : "source-over";
    g.drawImage(this.overlay, rect.x, rect.y, rect.width, rect.height, rect.x, rect.y, rect.width, rect.height);
    g.globalAlpha = 1;
    g.globalCompositeOperation = "source-over";
    this.overlay.width = 0;
    return recorder.finish();
  }

  cancel(): void {
    this.overlay.width = 0;
  }
}

/** Smudge, blur, dodge or burn, changing the layer's pixels under each dab. */
export class RetouchStroke implements Stroke {
  readonly #recorder: TileRecorder;
  readonly #placer: DabPlacer;
  readonly #tip: Tip;
  readonly #smudge: SmudgeState = { carry: null };

  constructor(
    readonly layer: Layer,
    readonly tool: RetouchTool,
    readonly settings: RetouchSettings,
    readonly selection: SelectionMask | null,
  ) {
    this.#recorder = new TileRecorder(layer.canvas);
    this.#tip = tipCoverage(settings.size, settings.hardness, 1, 0);
    const spacing = retouchSpacing(tool, settings.size);
    this.#placer = new DabPlacer(() => spacing);
  }

  add(point: StrokePoint): Rect | null {
    const { width, height } = this.layer.canvas;
    const g = context2d(this.layer.canvas, { willReadFrequently: true });
    let changed: Rect | null = null;
    for (const dab of this.#placer.add(point)) {
      const n = this.#tip.n;
      const left = Math.round(dab.x - n / 2);
      const top = Math.round(dab.y - n / 2);
      const amount = this.settings.pressure ? this.settings.strength * dab.pressure : this.settings.strength;
      const area = clip(dabArea({ tool: this.tool, tip: this.#tip, left, top, size: this.settings.size }), width, height);
      if (!area) continue;
      this.#recorder.touch(area);
      const pixels = g.getImageData(area.x, area.y, area.width, area.height);
      retouch(
        { data: pixels.data, ...area },
        { tool: this.tool, tip: this.#tip, left, top, amount, size: this.settings.size },
        this.selection,
        width,
        height,
        this.#smudge,
      );
      g.putImageData(pixels, area.x, area.y);
      changed = union(changed, area);
    }
    return changed;
  }

  readonly overlay = null;

  drawOver(): void {}

  end(): Step | null {
    return this.#recorder.finish();
  }

  cancel(): void {
    this.#recorder.restore();
  }
}
