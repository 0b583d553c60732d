// The drawing document: layers of canvases the picture's size, bottom first, with
// the selection and a lifted transform. Every change returns an undo step.
import { context2d, makeCanvas, type AnyCanvas } from "../layers/images";
import { BLEND_MODES, type BlendMode } from "../layers/layer-archive";
import { SMALL_STEP, TileRecorder, type Step } from "./history";
import type { Selection, Point } from "./selection";

export interface Layer {
  id: number;
  name: string;
  visible: boolean;
  opacity: number;
  blend: BlendMode;
  canvas: HTMLCanvasElement;
}

export interface Place {
  cx: number;
  cy: number;
  sx: number;
  sy: number;
  angle: number;
}

export interface Transform {
  /** The lifted pixels' rectangle before moving. */
  box: { x: number; y: number; width: number; height: number };
  place: Place;
  layerId: number;
  /** The selection when the pixels were lifted. */
  selection: Selection | null;
  /** The lifted pixels, turned or flipped as asked. */
  lifted: HTMLCanvasElement;
  /** The layer's pixels before lifting, to put back on cancel. */
  before: ImageData;
}

export const BLEND_LABELS: Record<BlendMode, string> = {
  "source-over": "Normal",
  multiply: "Multiply",
  screen: "Screen",
  overlay: "Overlay",
  darken: "Darken",
  lighten: "Lighten",
  "color-dodge": "Dodge",
  "color-burn": "Burn",
  difference: "Difference",
};
export const BLENDS = BLEND_MODES.map((value) => ({ value, label: BLEND_LABELS[value] }));

let nextId = 1;

export class DrawingDocument {
  layers: Layer[] = [];
  activeId = 0;
  selection: Selection | null = null;
  draft: Point[] | null = null;
  transform: Transform | null = null;
  version = 0;
  /** Steps recorded since the last save. */
  applied = 0;
  /** The oldest steps were dropped from the history. */
  trimmed = false;

  constructor(
    readonly width: number,
    readonly height: number,
  ) {}

  get active(): Layer {
    return this.layers.find((layer) => layer.id === this.activeId) ?? this.layers[this.layers.length - 1]!;
  }

  get activeIndex(): number {
    return Math.max(0, this.layers.indexOf(this.active));
  }

  /** One visible, fully opaque layer with the normal blend: the picture needs no archive. */
  get plain(): boolean {
    const [only] = this.layers;
    return this.layers.length === 1 && only!.visible && only!.opacity === 1 && only!.blend === "source-over";
  }

  newLayer(name: string, source?: CanvasImageSource, at = this.layers.length): Layer {
    const canvas = makeCanvas(this.width, this.height);
    if (source) context2d(canvas).drawImage(source, 0, 0);
    const layer: Layer = { id: nextId++, name, visible: true, opacity: 1, blend: "source-over", canvas };
    this.layers.splice(at, 0, layer);
    return layer;
  }

  /** "Layer {n}", n the layer count, raised until unused. */
  freshName(pattern: (n: number) => string): string {
    let n = this.layers.length + 1;
    while (this.layers.some((layer) => layer.name === pattern(n))) n++;
    return pattern(n);
  }

  touch(): void {
    this.version++;
  }
}

/** Draws the visible layers, each with its opacity and blend, onto `g` (which may be scaled). */
export function composite(doc: DrawingDocument, g: CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D, overlay?: (layer: Layer) => AnyCanvas | null): void {
  for (const layer of doc.layers) {
    if (!layer.visible) continue;
    g.globalAlpha = layer.opacity;
    g.globalCompositeOperation = layer.blend;
    g.drawImage(overlay?.(layer) ?? layer.canvas, 0, 0);
  }
  g.globalAlpha = 1;
  g.globalCompositeOperation = "source-over";
}

export function flatten(doc: DrawingDocument): HTMLCanvasElement {
  const canvas = makeCanvas(doc.width, doc.height);
  composite(doc, context2d(canvas));
  return canvas;
}

/** A step that swaps whole document states that are cheap to keep (order, names, properties, selection). */
export function propertyStep(apply: () => void, revert: () => void): Step {
  apply();
  return { undo: revert, redo: apply, bytes: SMALL_STEP };
}

/** Records the layer's pixels around `change`, which draws into the layer; null when nothing was touched. */
export function pixelStep(layer: Layer, rect: { x: number; y: number; width: number; height: number }, change: () => void): Step | null {
  const recorder = new TileRecorder(layer.canvas);
  recorder.touch(rect);
  change();
  return recorder.finish();
}

export function layerSnapshot(doc: DrawingDocument): { layers: Layer[]; activeId: number } {
  return { layers: [...doc.layers], activeId: doc.activeId };
}

export function restoreLayers(doc: DrawingDocument, snapshot: { layers: Layer[]; activeId: number }): void {
  doc.layers = [...snapshot.layers];
  doc.activeId = snapshot.activeId;
}

/** A step that changes the list of layers (add, delete, order) by `change`. */
export function layersStep(doc: DrawingDocument, change: () => void): Step {
  const before = layerSnapshot(doc);
  change();
  const after = layerSnapshot(doc);
  return { undo: () => restoreLayers(doc, before), redo: () => restoreLayers(doc, after), bytes: SMALL_STEP };
}

/** Merges the active layer into the one below: drawn with its opacity and blend, the lower one then fully opaque. */
export function mergeDown(doc: DrawingDocument): Step | null {
  const index = doc.activeIndex;
  if (index === 0) return null;
  const upper = doc.layers[index]!;
  const lower = doc.layers[index - 1]!;
  const lowerOpacity = lower.opacity;
  const pixels = pixelStep(lower, { x: 0, y: 0, width: doc.width, height: doc.height }, () => {
    const g = context2d(lower.canvas);
    g.globalAlpha = upper.opacity;
    g.globalCompositeOperation = upper.blend;
    g.drawImage(upper.canvas, 0, 0);
    g.globalAlpha = 1;
    g.globalCompositeOperation = "source-over";
  });
  const list = layersStep(doc, () => {
    doc.layers.splice(index, 1);
    doc.activeId = lower.id;
  });
  lower.opacity = 1;
  return {
    undo: () => {
      list.undo();
      pixels?.undo();
      lower.opacity = lowerOpacity;
    },
    redo: () => {
      pixels?.redo();
      list.redo();
      lower.opacity = 1;
    },
    bytes: (pixels?.bytes ?? 0) + SMALL_STEP,
  };
}
