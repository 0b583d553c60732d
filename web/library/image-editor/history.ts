// Undo and redo within a memory budget. Pixel changes keep the 256 × 256 tiles
// they touched, before and after (8 bytes a pixel); other changes count 64 bytes.
import { context2d, type AnyCanvas } from "../layers/images";

export const TILE = 256;
export const HISTORY_CAP = 805_306_368;
export const SMALL_STEP = 64;

export interface Step {
  undo(): void;
  redo(): void;
  bytes: number;
  /** False for a step that changes nothing saved (a selection): it leaves the picture unedited. */
  edits?: false;
}

/** The tiles (left, top, width, height) a rectangle touches on a canvas of the size. */
export function tilesOf(rect: { x: number; y: number; width: number; height: number }, width: number, height: number): { x: number; y: number; width: number; height: number }[] {
  const x0 = Math.max(0, Math.floor(rect.x / TILE));
  const y0 = Math.max(0, Math.floor(rect.y / TILE));
  const x1 = Math.min(Math.ceil(width / TILE), Math.ceil((rect.x + rect.width) / TILE));
  const y1 = Math.min(Math.ceil(height / TILE), Math.ceil((rect.y + rect.height) / TILE));
  const tiles = [];
  for (let ty = y0; ty < y1; ty++) {
    for (let tx = x0; tx < x1; tx++) {
      const x = tx * TILE;
      const y = ty * TILE;
      tiles.push({ x, y, width: Math.min(TILE, width - x), height: Math.min(TILE, height - y) });
    }
  }
  return tiles;
}

/** The bytes a step over these tiles counts. */
export const tileBytes = (tiles: readonly { width: number; height: number }[]) => tiles.reduce((sum, t) => sum + t.width * t.height * 8, 0);

/** A tile's pixels copied out of a whole canvas's. */
function cutTile(pixels: ImageData, tile: { x: number; y: number; width: number; height: number }): ImageData {
  const out = new ImageData(tile.width, tile.height);
  const rowBytes = tile.width * 4;
  for (let row = 0; row < tile.height; row++) {
    const start = ((tile.y + row) * pixels.width + tile.x) * 4;
    out.data.set(pixels.data.subarray(start, start + rowBytes), row * rowBytes);
  }
  return out;
}

/**
 * Records pixel changes to a canvas: `touch` each rectangle before changing it,
 * then `finish` for the step, or `restore` to put everything back.
 */
export class TileRecorder {
  readonly #before = new Map<string, ImageData>();
  constructor(readonly canvas: AnyCanvas) {}

  touch(rect: { x: number; y: number; width: number; height: number }): void {
    const g = context2d(this.canvas);
    for (const tile of tilesOf(rect, this.canvas.width, this.canvas.height)) {
      const key = `${tile.x},${tile.y}`;
      if (!this.#before.has(key)) this.#before.set(key, g.getImageData(tile.x, tile.y, tile.width, tile.height));
    }
  }

  /** As `touch` for these tiles (as `tilesOf` gives them), cut from the whole canvas's pixels read just before. */
  touchFrom(pixels: ImageData, tiles: readonly { x: number; y: number; width: number; height: number }[]): void {
    for (const tile of tiles) {
      const key = `${tile.x},${tile.y}`;
      if (!this.#before.has(key)) this.#before.set(key, cutTile(pixels, tile));
    }
  }

  get touched(): number {
    return this.#before.size;
  }

  restore(): void {
    const g = context2d(this.canvas);
    for (const [key, data] of this.#before) {
      const [x, y] = key.split(",").map(Number) as [number, number];
      g.putImageData(data, x, y);
    }
  }

  /**
   * The step of the changes so far, or null when nothing was touched. The tiles as they are after
   * the change are read when the step is first undone: until then the canvas holds them, as every
   * later change to it is undone before this one. A stroke that is never undone never pays for
   * reading them back.
   */
  finish(): Step | null {
    if (this.#before.size === 0) return null;
    const g = context2d(this.canvas);
    const before = [...this.#before];
    let after: (readonly [string, ImageData])[] | null = null;
    const put = (list: readonly (readonly [string, ImageData])[]) => {
      for (const [key, data] of list) {
        const [x, y] = key.split(",").map(Number) as [number, number];
        g.putImageData(data, x, y);
      }
    };
    const undo = () => {
      after ??= before.map(([key, data]) => {
        const [x, y] = key.split(",").map(Number) as [number, number];
        return [key, g.getImageData(x, y, data.width, data.height)] as const;
      });
      put(before);
    };
    return { undo, redo: () => put(after ?? []), bytes: tileBytes(before.map(([, d]) => d)) };
  }
}

export type Entry<E, D> =
  | { kind: "edits"; edits: E }
  | { kind: "draw"; step: Step; document: D; edits: E }
  | { kind: "reset"; edits: E; document: D | null };

/** The list of undoable entries and their redo list, with the drawing steps held under the cap. */
export class History<E, D extends { trimmed: boolean }> {
  entries: Entry<E, D>[] = [];
  redos: Entry<E, D>[] = [];

  constructor(readonly cap = HISTORY_CAP) {}

  get drawBytes(): number {
    return this.entries.reduce((sum, entry) => sum + (entry.kind === "draw" ? entry.step.bytes : 0), 0);
  }

  push(entry: Entry<E, D>): void {
    this.entries.push(entry);
    this.redos = [];
    while (this.drawBytes > this.cap && this.entries.length > 1) {
      const dropped = this.entries.shift()!;
      if (dropped.kind === "draw") dropped.document.trimmed = true;
    }
  }

  popUndo(): Entry<E, D> | undefined {
    const entry = this.entries.pop();
    if (entry) this.redos.push(entry);
    return entry;
  }

  popRedo(): Entry<E, D> | undefined {
    const entry = this.redos.pop();
    if (entry) this.entries.push(entry);
    return entry;
  }

  clear(): void {
    this.entries = [];
    this.redos = [];
  }
}
