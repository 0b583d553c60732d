// The editor's formulas against small fixtures worked out by hand.
import { describe, expect, it } from "vitest";
import { adjustCurves, adjustPixels } from "./adjust";
import { isAnimated } from "./animation";
import { cropKey, dragCrop, fitRatio } from "./crop";
import { DabPlacer, brushSpacing, dabLook, retouchSpacing, type BrushSettings } from "./dabs";
import { clampScale, editFlags, flip, freshEdits, mirror, outputSize, summaryWords, turn, turnedShape } from "./edits";
import { floodMask, growMask, paintMask } from "./fill";
import { History, tileBytes, tilesOf } from "./history";
import { halvingSteps } from "./render";
import { retouch, type Region } from "./retouch";
import { finishShape, addLassoPoint, invertSelection } from "./selection";
import { defaultSettings, loadSettings, withRecent } from "./settings";
import { parseColor, tipCoverage } from "./tip";
import { growSize, shrinkSize, sliderSize, sizeSlider, wheelFactor, zoomAbout } from "./view";

const at = (tip: { n: number; mask: Float32Array }, c: number, r: number) => tip.mask[r * tip.n + c]!;

describe("the tip's coverage", () => {
  it("is one centre pixel for a hard one-pixel tip", () => {
    const tip = tipCoverage(1, 1, 1, 0);
    expect(tip.n).toBe(3);
    expect(Array.from(tip.mask)).toEqual([0, 0, 0, 0, 1, 0, 0, 0, 0]);
  });

  it.each([
    // size, hardness, roundness, angle, column, row, coverage
    [4, 0.5, 1, 0, 3, 3, 1], // inside the hard core
    [4, 0.5, 1, 0, 4, 3, 0.37936], // on the soft slope: min(rim 0.9189, smoothstep)
    [4, 0.5, 1, 0, 5, 3, 0], // beyond the rim
    [4, 0.5, 1, 0, 4, 4, 0], // the slope has reached zero
    [4, 1, 0.5, 0, 4, 3, 0.69722], // a flat tip, across
    [4, 1, 0.5, 0, 3, 4, 0], // a flat tip, up: squashed away
    [4, 1, 0.5, Math.PI / 2, 3, 4, 0.69722], // turned a quarter: the flat tip stands up
  ])("size %d, hardness %d, roundness %d, angle %d at (%d, %d) covers %d", (size, hardness, roundness, angle, c, r, coverage) => {
    const tip = tipCoverage(size, hardness, roundness, angle);
    expect(tip.n).toBe(6);
    expect(at(tip, c, r)).toBeCloseTo(coverage, 4);
  });

  it("reads colours of 3, 4 and 6 digits and gives black for anything else", () => {
    expect([
      parseColor("#f80"),
      parseColor("#f80c"),
      parseColor("#1a2B3c"),
      parseColor("red"),
      parseColor("#12345"),
      parseColor("#ggg"),
    ]).toEqual([[255, 136, 0], [255, 136, 0], [26, 43, 60], [0, 0, 0], [0, 0, 0], [0, 0, 0]]);
  });
});

describe("dab placement", () => {
  it("puts a dab at the first point, then one every spacing, carrying the rest over", () => {
    const placer = new DabPlacer(() => 2);
    const xs = (points: [number, number][]) => points.flatMap(([x, p]) => placer.add({ x, y: 0, pressure: p }).map((d) => [d.x, +d.pressure.toFixed(3), d.direction]));
    expect(xs([[0, 0.2]])).toEqual([[0, 0.2, 0]]);
    expect(xs([[5, 0.7]])).toEqual([[2, 0.4, 0], [4, 0.6, 0]]);
    // 1 left over from the last segment: the next dab comes after 1 more.
    expect(xs([[6, 0.7], [6.005, 0.7]])).toEqual([[6, 0.7, 0]]);
    const back = placer.add({ x: 4, y: 0, pressure: 1 });
    expect(back.map((d) => [d.x, d.direction])).toEqual([[4, Math.PI]]);
  });

  it("takes the spacing at the previous dab", () => {
    // The spacing grows with each dab's pressure: 1 after the first, then the dab's pressure × 4.
    const placer = new DabPlacer((dab) => Math.max(1, dab.pressure * 4));
    placer.add({ x: 0, y: 0, pressure: 0 });
    const dabs = placer.add({ x: 10, y: 0, pressure: 1 });
    // At x = 1 the pressure is 0.1 (spacing 1), at 2 it is 0.2 (spacing 1), at 3 0.3 (1.2), at 4.2 0.42 (1.68), at 5.88.
    expect(dabs.map((d) => +d.x.toFixed(2))).toEqual([1, 2, 3, 4.2, 5.88, 8.23]);
  });

  it.each([
    [12, 0.9, 0.96],
    [12, 0.5, 1.44],
    [4, 0.9, 0.5],
    [0.1, 0.2, 0.5],
  ])("a brush of size %d and hardness %d is spaced %d", (size, hardness, spacing) => expect(brushSpacing(size, hardness)).toBeCloseTo(spacing, 9));

  it("spaces the retouch tools by their own rule", () => {
    expect([retouchSpacing("smudge", 60), retouchSpacing("blur", 60), retouchSpacing("dodge", 5), retouchSpacing("smudge", 10)].map((s) => +s.toFixed(9))).toEqual([3, 7.2, 1, 1]);
  });

  const brush = (over: Partial<BrushSettings>): BrushSettings => ({ ...defaultSettings().brush, size: 20, ...over });
  it.each([
    ["size", 0.5, 1, 10, 1],
    ["size", 0.01, 1, 1.6, 1],
    ["opacity", 0.5, 1, 20, 0.5],
    ["opacity", 0.001, 1, 20, 0.02],
    ["both", 0.25, 1, 5, 0.25],
    ["off", 0.1, 1, 20, 1],
  ] as const)("pressure %s at %d (roundness %d) gives size %d and alpha %d", (pressure, p, roundness, size, alpha) => {
    const look = dabLook(brush({ pressure, roundness }), { x: 0, y: 0, pressure: p, direction: 1 });
    expect(look.size).toBeCloseTo(size, 9);
    expect(look.alpha).toBeCloseTo(alpha, 9);
  });

  it.each([
    ["fixed", 1, 30, undefined, 0],
    ["stroke", 1, 30, 0.3, 0], // a round tip never turns
    ["fixed", 0.5, 30, 0.3, Math.PI / 6],
    ["stroke", 0.5, 30, 0.3, Math.PI / 6 + 1],
    ["pen", 0.5, 30, 0.3, Math.PI / 6 + 0.3],
    ["pen", 0.5, 30, undefined, Math.PI / 6],
  ] as const)("follow %s with roundness %d turns the tip", (follow, roundness, angle, azimuth, turned) => {
    const look = dabLook(brush({ follow, roundness, angle }), { x: 0, y: 0, pressure: 1, azimuth, direction: 1 });
    expect(look.angle).toBeCloseTo(turned, 9);
  });
});

describe("the colour adjustment", () => {
  it.each([
    // adjust, channel, in, out (unrounded)
    [{ brightness: 100 }, 1, 64, 127.7498],
    [{ brightness: -100 }, 1, 128, 64.2510],
    [{ contrast: 100 }, 1, 191, 254.5],
    [{ contrast: -100 }, 1, 10, 127.5],
    [{ warmth: 100 }, 0, 200, 230],
    [{ warmth: 100 }, 0, 240, 255],
    [{ warmth: 100 }, 2, 200, 170],
    [{ warmth: -100 }, 1, 200, 200],
  ])("%o maps channel %d from %d to %d", (over, channel, input, output) => {
    const curves = adjustCurves({ brightness: 0, contrast: 0, saturation: 0, warmth: 0, ...over });
    expect(curves[channel]![input]).toBeCloseTo(output, 3);
  });

  it("mixes saturation through the luminance matrix, keeping alpha", () => {
    const pixels = new Uint8ClampedArray([255, 0, 0, 77, 0, 0, 255, 255]);
    adjustPixels(pixels, { brightness: 0, contrast: 0, saturation: -100, warmth: 0 });
    expect(Array.from(pixels)).toEqual([54, 54, 54, 77, 18, 18, 18, 255]);
    const vivid = new Uint8ClampedArray([200, 100, 100, 255]);
    adjustPixels(vivid, { brightness: 0, contrast: 0, saturation: 50, warmth: 0 });
    // s = 1.5; luminance 121.26: red 1.5 × 200 − 0.5 × 121.26, green 1.5 × 100 − 0.5 × 121.26.
    expect(Array.from(vivid)).toEqual([239, 89, 89, 255]);
  });
});

describe("picture edits", () => {
  it.each([
    // crop width, height, asked scale, clamped scale, output
    [20000, 10000, 1, 0.565685, [11314, 5657]],
    [20000, 100, 1, 0.8192, [16384, 82]],
    [20000, 10000, 0.1, 0.1, [2000, 1000]],
    [100, 50, 0, 0.02, [2, 1]],
    [100, 50, Number.NaN, 1, [100, 50]],
    [100, 50, 9, 4, [400, 200]],
  ])("a %d × %d crop at scale %d is held to %d", (width, height, asked, scale, out) => {
    const crop = { x: 0, y: 0, width, height };
    const clamped = clampScale(asked, crop);
    expect(clamped).toBeCloseTo(scale, 5);
    const size = outputSize({ crop, scale: clamped });
    expect([size.width, size.height]).toEqual(out);
  });

  it("turns and flips the crop with the picture, and back again", () => {
    // A 40 × 20 picture with a crop at its top left.
    const start = { ...freshEdits(40, 20), crop: { x: 0, y: 0, width: 10, height: 5 } };
    const right = turn(start, 40, 20, true);
    expect(right).toMatchObject({ turns: 1, crop: { x: 15, y: 0, width: 5, height: 10 } });
    expect(turn(right, 40, 20, false)).toEqual(start);
    let e = start;
    for (let i = 0; i < 4; i++) e = turn(e, 40, 20, true);
    expect(e).toEqual(start);
    const mirrored = mirror(start, 40, 20);
    expect(mirrored).toMatchObject({ mirrored: true, crop: { x: 30, y: 0 } });
    // Mirrored, a turn to the right seen on screen is three quarter turns underneath.
    expect(turn(mirrored, 40, 20, true).turns).toBe(3);
    const flipped = flip(start, 40, 20);
    expect(flipped).toMatchObject({ turns: 2, mirrored: true, crop: { x: 0, y: 15 } });
    expect(flip(flipped, 40, 20)).toEqual(start);
    expect(["16:9", "4:3", "1:1", "original", "free"].map((s) => turnedShape(s as never))).toEqual(["9:16", "3:4", "1:1", "original", "free"]);
  });

  it("says what was done", () => {
    const whole = freshEdits(40, 20);
    expect(summaryWords(editFlags(whole, 40, 20, false))).toEqual([]);
    const all = { ...turn(whole, 40, 20, true), crop: { x: 1, y: 1, width: 10, height: 10 }, scale: 0.5, adjust: { ...whole.adjust, warmth: 5 } };
    expect(summaryWords(editFlags(all, 40, 20, true))).toEqual(["turned or flipped", "cropped", "resized", "colors adjusted", "drawn on"]);
    // A turned picture's whole crop is not a crop.
    expect(editFlags({ ...whole, turns: 1, crop: { x: 0, y: 0, width: 20, height: 40 } }, 40, 20, false).cropped).toBe(false);
  });

  it("reduces by halving while both halves stay at least the output", () => {
    expect(halvingSteps({ width: 1000, height: 800 }, { width: 100, height: 80 })).toEqual([
      { width: 1000, height: 800 },
      { width: 500, height: 400 },
      { width: 250, height: 200 },
      { width: 125, height: 100 },
    ]);
    expect(halvingSteps({ width: 1000, height: 800 }, { width: 600, height: 80 })).toEqual([]);
  });
});

describe("the crop", () => {
  it("fits a shape centred inside the crop, unless it has the ratio already", () => {
    expect(fitRatio({ x: 0, y: 0, width: 400, height: 300 }, 1, 400, 300)).toEqual({ x: 50, y: 0, width: 300, height: 300 });
    expect(fitRatio({ x: 0, y: 0, width: 400, height: 300 }, 4 / 3, 400, 300)).toEqual({ x: 0, y: 0, width: 400, height: 300 });
    expect(fitRatio({ x: 0, y: 0, width: 400, height: 300 }, 16 / 9, 400, 300)).toEqual({ x: 0, y: 38, width: 400, height: 225 });
  });

  it.each([
    // handle, dx, dy, ratio, result
    ["move", 500, -500, null, { x: 300, y: 0, width: 100, height: 100 }],
    ["e", -200, 0, null, { x: 100, y: 100, width: 16, height: 100 }],
    ["nw", -500, 20, null, { x: 0, y: 120, width: 200, height: 80 }],
    ["se", 50, 10, 1, { x: 100, y: 100, width: 150, height: 150 }], // the larger change leads
    ["se", 10, 50, 1, { x: 100, y: 100, width: 150, height: 150 }],
    ["se", 500, 0, 1, { x: 100, y: 100, width: 200, height: 200 }], // held inside the picture
    ["nw", 95, 0, 1, { x: 184, y: 184, width: 16, height: 16 }], // the 16-pixel minimum
  ] as const)("dragging %s by (%d, %d) at ratio %s", (handle, dx, dy, ratio, result) => {
    expect(dragCrop({ x: 100, y: 100, width: 100, height: 100 }, handle, dx, dy, 400, 300, ratio)).toEqual(result);
  });

  it("moves by 1 % of the long side with arrows, 1 pixel with Alt, and resizes with Shift", () => {
    const crop = { x: 100, y: 100, width: 100, height: 100 };
    expect(cropKey(crop, "ArrowRight", false, false, 1000, 300)).toEqual({ ...crop, x: 110 });
    expect(cropKey(crop, "ArrowUp", false, true, 1000, 300)).toEqual({ ...crop, y: 99 });
    expect(cropKey(crop, "ArrowLeft", true, false, 1000, 300)).toEqual({ ...crop, width: 90 });
    expect(cropKey({ x: 5, y: 5, width: 10, height: 10 }, "ArrowRight", false, false, 40, 30)).toEqual({ x: 6, y: 5, width: 10, height: 10 });
    expect(cropKey(crop, "Enter", false, false, 40, 30)).toBeNull();
  });
});

describe("the fill", () => {
  // 7 × 5 gradients: each pixel 7 brighter than the one before it, or each column 40 brighter.
  const gradient = (step = (i: number) => i * 7) => {
    const data = new Uint8ClampedArray(7 * 5 * 4);
    for (let i = 0; i < 35; i++) data.set([step(i), step(i), step(i), 255], i * 4);
    return data;
  };
  const rows = (mask: Uint8Array, width: number) => Array.from({ length: mask.length / width }, (_, r) => Array.from(mask.subarray(r * width, r * width + width)).join(""));

  it("at tolerance 0 on a gradient fills one pixel and its rim", () => {
    const reached = floodMask(gradient(), 7, 5, 3, 2, 0);
    expect(rows(reached, 7)).toEqual(["0000000", "0000000", "0001000", "0000000", "0000000"]);
    const grown = growMask(reached, 7, 5)!;
    expect(rows(grown.mask, 7)).toEqual(["0000000", "0011100", "0011100", "0011100", "0000000"]);
    expect([grown.x, grown.y, grown.width, grown.height]).toEqual([2, 1, 3, 3]);
  });

  it.each([
    { name: "pixels at the corners and edges", mask: ["1000001", "0000000", "0000000", "0000000", "0001000"], grown: ["1100011", "1100011", "0000000", "0011100", "0011100"], box: [0, 0, 7, 5] },
    { name: "a full-width row", mask: ["0000000", "0000000", "1111111", "0000000", "0000000"], grown: ["0000000", "1111111", "1111111", "1111111", "0000000"], box: [0, 1, 7, 3] },
    { name: "two rows apart", mask: ["0100000", "0000000", "0000000", "0000010", "0000000"], grown: ["1110000", "1110000", "0000111", "0000111", "0000111"], box: [0, 0, 7, 5] },
  ])("grows $name by one pixel each way, diagonals included", ({ mask, grown, box }) => {
    const g = growMask(Uint8Array.from(mask.join(""), Number), 7, 5)!;
    expect(rows(g.mask, 7)).toEqual(grown);
    expect([g.x, g.y, g.width, g.height]).toEqual(box);
    expect(growMask(new Uint8Array(35), 7, 5)).toBeNull();
  });

  it("grows scattered masks exactly as a 3 × 3 neighbourhood would", () => {
    // Masks of a few densities and shapes, from a fixed sequence, against the plain definition.
    let seed = 7;
    const next = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31;
    for (const [width, height, density] of [[13, 9, 0.05], [16, 16, 0.3], [1, 12, 0.2], [12, 1, 0.2], [31, 17, 0.6]] as const) {
      const mask = Uint8Array.from({ length: width * height }, () => (next() < density ? 1 : 0));
      const expected = Array.from({ length: width * height }, (_, i) => {
        const x = i % width;
        const y = Math.floor(i / width);
        for (let dy = -1; dy <= 1; dy++) for (let dx = -1; dx <= 1; dx++) if (mask[(y + dy) * width + x + dx] && x + dx >= 0 && x + dx < width && y + dy >= 0 && y + dy < height) return 1;
        return 0;
      });
      const grown = growMask(mask, width, height);
      if (!mask.includes(1)) expect(grown).toBeNull();
      else expect(rows(grown!.mask, width)).toEqual(rows(Uint8Array.from(expected), width));
    }
  });

  it("reaches the same pixels as a plain four-way search, with and without see-through pixels", () => {
    let seed = 11;
    const next = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31;
    for (const [width, height, tolerance, levels] of [[17, 11, 0, 2], [17, 11, 10, 6], [9, 23, 25, 4], [32, 8, 50, 8]] as const) {
      const data = new Uint8ClampedArray(width * height * 4);
      for (let i = 0; i < data.length; i++) data[i] = Math.floor(next() * levels) * Math.floor(255 / (levels - 1));
      const same = (p: number, s: number) => [0, 1, 2].every((k) => Math.abs(data[p * 4 + k]! * data[p * 4 + 3]! - data[s * 4 + k]! * data[s * 4 + 3]!) <= tolerance * 2.55 * 255) && Math.abs(data[p * 4 + 3]! - data[s * 4 + 3]!) <= tolerance * 2.55;
      const start = Math.floor(height / 2) * width + Math.floor(width / 2);
      const expected = new Uint8Array(width * height);
      const queue = [start];
      expected[start] = 1;
      while (queue.length) {
        const p = queue.pop()!;
        const [x, y] = [p % width, Math.floor(p / width)];
        for (const [nx, ny] of [[x - 1, y], [x + 1, y], [x, y - 1], [x, y + 1]] as const) {
          const q = ny * width + nx;
          if (nx >= 0 && ny >= 0 && nx < width && ny < height && !expected[q] && same(q, start)) queue.push(q), (expected[q] = 1);
        }
      }
      expect(rows(floodMask(data, width, height, start % width, Math.floor(start / width), tolerance), width)).toEqual(rows(expected, width));
    }
  });

  it("reaches within tolerance × 2.55 and compares premultiplied colours", () => {
    // Tolerance 16 is 40.8: one column each way.
    expect(new Set(rows(floodMask(gradient((i) => (i % 7) * 40), 7, 5, 3, 2, 16), 7))).toEqual(new Set(["0011100"]));
    // Two see-through pixels of different colours are the same; the opaque wall stops the fill, which goes around it.
    const data = new Uint8ClampedArray(4 * 3 * 4);
    const put = (x: number, y: number, rgba: number[]) => data.set(rgba, (y * 4 + x) * 4);
    for (let y = 0; y < 3; y++) for (let x = 0; x < 4; x++) put(x, y, [(x * 80) % 256, 0, 200, 0]);
    put(1, 0, [0, 0, 0, 255]);
    put(1, 1, [0, 0, 0, 255]);
    expect(rows(floodMask(data, 4, 3, 0, 0, 0), 4)).toEqual(["1011", "1011", "1111"]);
    expect(rows(floodMask(data, 4, 3, 9, 0, 0), 4)).toEqual(["0000", "0000", "0000"]);
  });

  it("paints over the pixels at the fill's opacity, inside the selection", () => {
    const target = new Uint8ClampedArray([0, 0, 255, 255, 0, 0, 0, 0, 10, 10, 10, 255]);
    const mask = new Uint8Array([1, 1, 1]);
    paintMask(target, 0, 0, 3, 1, mask, 3, [255, 0, 0], 0.5, { alpha: new Uint8Array([255, 255, 0]), width: 3 });
    expect(Array.from(target)).toEqual([128, 0, 128, 255, 255, 0, 0, 128, 10, 10, 10, 255]);
    // In place in a whole 3 × 2 picture: only the masked pixels of the region at (1, 1) change.
    const whole = new Uint8ClampedArray(3 * 2 * 4).fill(255);
    const corner = new Uint8Array([0, 0, 0, 0, 1, 0]);
    paintMask(whole, 1, 1, 2, 1, corner, 3, [255, 0, 0], 1, null, true);
    expect(Array.from(whole)).toEqual([...Array(16).fill(255), 255, 0, 0, 255, 255, 255, 255, 255]);
  });
});

describe("smudge, blur, dodge and burn on a 5 × 5 layer", () => {
  const layer = (fill: number[], spots: [number, number, number[]][] = []): Region => {
    const data = new Uint8ClampedArray(5 * 5 * 4);
    for (let i = 0; i < 25; i++) data.set(fill, i * 4);
    for (const [x, y, rgba] of spots) data.set(rgba, (y * 5 + x) * 4);
    return { data, x: 0, y: 0, width: 5, height: 5 };
  };
  const px = (region: Region, x: number, y: number) => Array.from(region.data.subarray((y * 5 + x) * 4, (y * 5 + x) * 4 + 4));
  // A one-pixel tip: only the mask's centre covers.
  const tip = tipCoverage(1, 0.2, 1, 0);

  it("smudge carries the colour picked up at the first dab, mixing it premultiplied", () => {
    const region = layer([255, 255, 255, 255], [[1, 2, [255, 0, 0, 255]], [4, 2, [0, 0, 0, 0]]]);
    const state = { carry: null };
    const dab = (x: number) => retouch(region, { tool: "smudge", tip, left: x - 1, top: 1, amount: 0.6, size: 1 }, null, 5, 5, state);
    dab(1);
    expect(px(region, 1, 2)).toEqual([255, 0, 0, 255]); // the first dab only picks up
    dab(2);
    expect(px(region, 2, 2)).toEqual([255, 102, 102, 255]);
    dab(3);
    expect(px(region, 3, 2)).toEqual([255, 163, 163, 255]);
    dab(4);
    // Into a see-through pixel: the carried colour keeps its hue, at 0.6 of its alpha.
    expect(px(region, 4, 2)).toEqual([255, 163, 163, 153]);
  });

  it("blur moves a pixel a quarter of the way to its twice box-blurred value at strength 0.5", () => {
    const region = layer([0, 0, 0, 255], [[2, 2, [255, 255, 255, 255]]]);
    retouch(region, { tool: "blur", tip, left: 1, top: 1, amount: 0.5, size: 1 }, null, 5, 5);
    // The twice-run 3-tap box keeps (3/9)² of the centre: 28.33; 255 + (28.33 − 255) × 0.25.
    expect(px(region, 2, 2)).toEqual([198, 198, 198, 255]);
    expect(px(region, 1, 2)).toEqual([0, 0, 0, 255]); // outside the mask
  });

  it("a selection with no alpha keeps the pixel as it is", () => {
    const region = layer([0, 0, 0, 255], [[2, 2, [255, 255, 255, 255]]]);
    retouch(region, { tool: "blur", tip, left: 1, top: 1, amount: 0.5, size: 1 }, { alpha: new Uint8Array(25), width: 5 }, 5, 5);
    expect(px(region, 2, 2)).toEqual([255, 255, 255, 255]);
  });

  it.each([
    ["dodge", [104, 156, 52, 200]],
    ["burn", [96, 144, 48, 200]],
  ] as const)("%s scales the colour by the luminance curve, keeping alpha", (tool, result) => {
    const region = layer([100, 150, 50, 200], [[0, 0, [0, 0, 0, 255]]]);
    retouch(region, { tool, tip, left: 1, top: 1, amount: 0.35, size: 1 }, null, 5, 5);
    expect(px(region, 2, 2)).toEqual(result);
    retouch(region, { tool, tip, left: -1, top: -1, amount: 0.35, size: 1 }, null, 5, 5);
    expect(px(region, 0, 0)).toEqual([0, 0, 0, 255]); // black has no luminance to scale
  });
});

describe("history", () => {
  it("counts 8 bytes a pixel of each touched 256-pixel tile, smaller at the edges", () => {
    const two = tilesOf({ x: 250, y: 10, width: 10, height: 10 }, 600, 300);
    expect(two).toEqual([
      { x: 0, y: 0, width: 256, height: 256 },
      { x: 256, y: 0, width: 256, height: 256 },
    ]);
    expect(tileBytes(two)).toBe(2 * 256 * 256 * 8);
    const corner = tilesOf({ x: 590, y: 290, width: 40, height: 40 }, 600, 300);
    expect(corner).toEqual([{ x: 512, y: 256, width: 88, height: 44 }]);
    expect(tileBytes(corner)).toBe(88 * 44 * 8);
    expect(tilesOf({ x: -50, y: -50, width: 10, height: 10 }, 600, 300)).toEqual([]);
  });

  it("drops the oldest steps over the cap and marks their document trimmed", () => {
    const doc = { trimmed: false };
    const history = new History<number, typeof doc>(100);
    const step = (bytes: number) => ({ kind: "draw" as const, step: { undo() {}, redo() {}, bytes }, document: doc, edits: 0 });
    history.push({ kind: "edits", edits: 1 });
    history.push(step(60));
    expect(doc.trimmed).toBe(false);
    history.push(step(60));
    expect(history.entries.map((e) => e.kind)).toEqual(["draw"]);
    expect(doc.trimmed).toBe(true);
    // The only entry left stays, even over the cap.
    history.push(step(500));
    expect(history.entries).toHaveLength(1);
    history.popUndo();
    expect(history.redos).toHaveLength(1);
    history.push({ kind: "edits", edits: 2 });
    expect(history.redos).toHaveLength(0);
  });
});

describe("selections", () => {
  it.each([
    ["a lasso of two points", [[0, 0], [10, 10]], false, null],
    ["a tiny rectangle", [[0, 0], [1, 0], [1, 1], [0, 1]], false, null],
    ["a tiny one added", [[0, 0], [1, 0], [1, 1], [0, 1]], true, "kept"],
    ["a triangle", [[0, 0], [4, 0], [0, 4]], false, 1],
  ] as const)("%s", (_, points, adding, expected) => {
    const current = { shapes: [[{ x: 0, y: 0 }, { x: 9, y: 0 }, { x: 9, y: 9 }]], inverted: false };
    const result = finishShape(current, points.map(([x, y]) => ({ x, y })), adding);
    if (expected === null) expect(result).toBeNull();
    else if (expected === "kept") expect(result).toBe(current);
    else expect(result!.shapes).toHaveLength(expected);
  });

  it("skips lasso points under 2 pixels apart and clamps them to the picture", () => {
    let draft = addLassoPoint([], { x: -5, y: 3 }, 10, 10);
    draft = addLassoPoint(draft, { x: 1, y: 3 }, 10, 10);
    draft = addLassoPoint(draft, { x: 2.5, y: 3 }, 10, 10);
    draft = addLassoPoint(draft, { x: 50, y: 50 }, 10, 10);
    expect(draft).toEqual([{ x: 0, y: 3 }, { x: 2.5, y: 3 }, { x: 10, y: 10 }]);
    expect(invertSelection(null, 10, 10)!.inverted).toBe(true);
  });
});

describe("settings and the view", () => {
  it("merges stored settings over the defaults field by field", () => {
    const stored = JSON.stringify({ brush: { size: 30 }, color: "#fff", fill: "broken", unknown: 1 });
    const settings = loadSettings({ getItem: () => stored });
    expect(settings.brush).toEqual({ ...defaultSettings().brush, size: 30 });
    expect(settings.color).toBe("#fff");
    expect(settings.eraser).toEqual(defaultSettings().eraser);
    expect("unknown" in settings).toBe(false);
    expect(loadSettings({ getItem: () => "{" })).toEqual(defaultSettings());
    expect(loadSettings({ getItem: () => { throw new Error("off"); } })).toEqual(defaultSettings());
    const recent = withRecent(defaultSettings().recent, "#30A46C");
    expect(recent.slice(0, 2)).toEqual(["#30A46C", "#000000"]);
    expect(recent).toHaveLength(7);
    expect(withRecent(Array.from({ length: 12 }, (_, i) => `#00000${i.toString(16)}`), "#123456")).toHaveLength(12);
  });

  it("sizes the brush on a logarithmic slider and with the bracket keys", () => {
    expect([0, 500, 1000].map(sliderSize)).toEqual([1, 22, 500]);
    expect(sliderSize(sizeSlider(40))).toBe(40);
    expect([shrinkSize(12), shrinkSize(1), growSize(12), growSize(480)]).toEqual([10, 1, 15, 500]);
  });

  it("zooms about the pointer by the wheel's formula", () => {
    expect(wheelFactor(100, 0)).toBeCloseTo(Math.exp(-1), 9);
    expect(wheelFactor(3, 1)).toBeCloseTo(Math.exp(-0.15), 9);
    // The picture point under the pointer stays under it.
    const view = zoomAbout({ zoom: 1, panX: 10, panY: 0 }, 2, 110, 50);
    expect(view).toEqual({ zoom: 2, panX: -90, panY: -50 });
    expect(zoomAbout(view, 100, 0, 0).zoom).toBe(32);
    expect(zoomAbout(view, 0.01, 0, 0).zoom).toBe(0.25);
  });
});

describe("animation", () => {
  const chunk = (type: string, length = 0) => [0, 0, 0, length, ...type.split("").map((c) => c.charCodeAt(0)), ...new Array(length + 4).fill(0)];
  const png = (...types: string[]) => new Uint8Array([0x89, 0x50, 0x4e, 0x47, 13, 10, 26, 10, ...types.flatMap((t) => chunk(t, t === "IHDR" ? 13 : 0))]);
  const webp = (flags: number) => new Uint8Array([..."RIFF"].map((c) => c.charCodeAt(0)).concat([0, 0, 0, 0], [..."WEBPVP8X"].map((c) => c.charCodeAt(0)), [10, 0, 0, 0, flags, 0, 0, 0]));
  const gif = (images: number) => {
    const head = [..."GIF89a"].map((c) => c.charCodeAt(0)).concat([1, 0, 1, 0, 0x80, 0, 0], [0, 0, 0, 255, 255, 255]);
    const image = [0x21, 0xf9, 4, 0, 0, 0, 0, 0, 0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4c, 0x01, 0];
    return new Uint8Array([...head, ...Array.from({ length: images }, () => image).flat(), 0x3b]);
  };
  it.each([
    ["a PNG with acTL before its data", png("IHDR", "acTL", "IDAT", "IEND"), true],
    ["a PNG with acTL after its data", png("IHDR", "IDAT", "acTL", "IEND"), false],
    ["a still PNG", png("IHDR", "IDAT", "IEND"), false],
    ["an animated WebP", webp(2), true],
    ["a WebP with alpha only", webp(16), false],
    ["a GIF of two images", gif(2), true],
    ["a GIF of one image", gif(1), false],
    ["a JPEG", new Uint8Array([0xff, 0xd8, 0xff, 0xe0]), false],
  ])("%s: %s", (_, bytes, animated) => expect(isAnimated(bytes)).toBe(animated));
});
