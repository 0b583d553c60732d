// Brush strokes and fills on real canvases (Chromium): what lands in the layer, which tiles
// the undo step keeps, and that undo and redo give back the exact pixels on either side.
import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { launch } from "./browser";

let browser: Browser;
let page: Page;
const module = (name: string) => "/@fs" + new URL(`../../web/library/image-editor/${name}.ts`, import.meta.url).pathname;

beforeAll(async () => {
  browser = await launch();
  page = await browser.newPage();
  await page.goto(`${inject("sources")}/index.html`);
  await page.evaluate(`Promise.all([import(${JSON.stringify(module("painter"))}), import(${JSON.stringify(module("fill"))})])
    .then(([painter, fill]) => {
      window.painter = painter;
      window.fill = fill;
      window.layerOf = (w, h) => { const canvas = document.createElement("canvas"); canvas.width = w; canvas.height = h; return { id: 1, name: "Layer 1", visible: true, opacity: 1, blend: "source-over", canvas }; };
      window.pixels = (layer) => Array.from(layer.canvas.getContext("2d").getImageData(0, 0, layer.canvas.width, layer.canvas.height).data);
      // A short checksum of the pixels, so results compare without shipping megabytes.
      window.sum = (data) => { let h = 0; for (let i = 0; i < data.length; i++) h = (h * 31 + data[i]) | 0; return h; };
    })`);
});
afterAll(async () => browser?.close());

describe("a brush stroke", () => {
  it("keeps the tiles its dabs reached, not its bounding box, and undoes and redoes exactly", async () => {
    const result = await page.evaluate<{ unchanged: boolean; changed: boolean; tiles: number; centre: number[]; undone: boolean; redone: boolean; undoneAgain: boolean }>(`(() => {
      const layer = window.layerOf(1024, 1024);
      const g = layer.canvas.getContext("2d");
      g.fillStyle = "rgba(20, 120, 200, 0.6)";
      g.fillRect(0, 0, 1024, 1024);
      const before = window.sum(window.pixels(layer));
      const brush = { size: 20, hardness: 0.5, opacity: 0.7, angle: 0, roundness: 1, follow: "fixed", pressure: "off" };
      const stroke = new window.painter.BrushStroke(layer, brush, "#e5484d", false, null);
      // A diagonal from the top left tile to the bottom right one: its box holds all 16 tiles,
      // the dabs reach the four on the diagonal and the tiles beside it where a dab crosses.
      for (let i = 0; i <= 20; i++) stroke.add({ x: 30 + i * 48, y: 30 + i * 48, pressure: 1 });
      const unchanged = window.sum(window.pixels(layer)) === before;
      const step = stroke.end();
      const after = window.sum(window.pixels(layer));
      const centre = Array.from(g.getImageData(510, 510, 1, 1).data);
      step.undo();
      const undone = window.sum(window.pixels(layer));
      step.redo();
      const redone = window.sum(window.pixels(layer));
      step.undo();
      return { unchanged, tiles: step.bytes / (256 * 256 * 8), changed: after !== before, centre, undone: undone === before, redone: redone === after, undoneAgain: window.sum(window.pixels(layer)) === before };
    })()`);
    expect(result.unchanged).toBe(true);
    expect(result.changed).toBe(true);
    expect(result.tiles).toBeGreaterThanOrEqual(4);
    expect(result.tiles).toBeLessThan(16);
    // The brush's red at 0.7 over the blue at 0.6.
    expect(result.centre[3]).toBeGreaterThan(220);
    expect(result.centre[0]).toBeGreaterThan(150);
    expect(result).toMatchObject({ undone: true, redone: true, undoneAgain: true });
  });
});

describe("the fill", () => {
  it("paints the reached pixels and their rim in the reached tiles only, and undoes and redoes exactly", async () => {
    const result = await page.evaluate<{ wrong: number; box: number[]; tiles: number; undone: boolean; redone: boolean; outside: null }>(`(() => {
      // A 600 × 520 gradient across: red rises by one every four columns.
      const layer = window.layerOf(600, 520);
      const g = layer.canvas.getContext("2d");
      for (let x = 0; x < 600; x++) { g.fillStyle = "rgb(" + Math.floor(x / 4) + ", 80, 80)"; g.fillRect(x, 0, 1, 520); }
      const source = window.pixels(layer);
      const before = window.sum(source);
      const step = window.fill.fillAt(layer, null, 5, 300, { tolerance: 5, opacity: 1 }, [0, 200, 0], null);
      const after = window.pixels(layer);
      // What it should be: the flood's reach grown by a pixel, painted green, the rest as it was.
      const grown = window.fill.growMask(window.fill.floodMask(new Uint8ClampedArray(source), 600, 520, 5, 300, 5), 600, 520);
      let wrong = 0;
      for (let p = 0; p < 600 * 520; p++) {
        const expected = grown.mask[p] ? [0, 200, 0, 255] : source.slice(p * 4, p * 4 + 4);
        for (let k = 0; k < 4; k++) if (after[p * 4 + k] !== expected[k]) wrong++;
      }
      step.undo();
      const undone = window.sum(window.pixels(layer)) === before;
      step.redo();
      const redone = window.sum(window.pixels(layer)) === window.sum(after);
      return { wrong, box: [grown.x, grown.y, grown.width, grown.height], tiles: step.bytes / (256 * 256 * 8), undone, redone, outside: window.fill.fillAt(layer, null, 600, 10, { tolerance: 5, opacity: 1 }, [0, 0, 0], null) };
    })()`);
    // Tolerance 5 is 12.75 from the start's red of 1: red 0..13 reaches x 0..55; grown, x 0..56 of every row.
    expect(result.box).toEqual([0, 0, 57, 520]);
    expect(result.wrong).toBe(0);
    // The first tile column only: two whole tiles and the 8-row one at the bottom.
    expect(result.tiles).toBe(2 + 8 / 256);
    expect(result).toMatchObject({ undone: true, redone: true, outside: null });
  });
});
