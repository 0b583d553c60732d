import { describe, expect, it } from "vitest";
import { textPresets, titleFromPreset } from "./text-presets";

const preset = (id: string) => textPresets.find((p) => p.id === id)!;
const wide = { width: 1920, height: 1080 };
const tall = { width: 1080, height: 1920 };

describe("titles from the text presets", () => {
  it("are the eight looks, each a 3 s title at the playhead", () => {
    expect(textPresets.map((p) => p.id)).toEqual(["plain", "title", "subtitle", "lower-third", "caption", "tag", "outlined", "end-card"]);
    const item = titleFromPreset(preset("title"), 4_000_000, wide);
    expect(item).toMatchObject({ kind: "title", start: 4_000_000, duration: 3_000_000, text: "Your title", animate: { in: { kind: "rise", duration: 600_000 }, out: { kind: "fade", duration: 500_000 } } });
    expect(titleFromPreset(preset("plain"), -5, wide).start).toBe(0);
  });

  // Heights and margins are in units of the frame's short side, so on a tall frame they are smaller shares of its height.
  it.each([
    ["centred on a wide frame", "plain", wide, { x: 0.1, y: 0.4, width: 0.8, height: 0.2 }],
    ["centred on a tall frame", "plain", tall, { x: 0.1, y: 0.4438, width: 0.8, height: 0.1125 }],
    ["nudged below the middle", "subtitle", wide, { y: 0.58, height: 0.12 }],
    ["at the bottom with its margin", "lower-third", wide, { x: 0.04, y: 0.76, width: 0.6, height: 0.16 }],
    ["at the bottom of a tall frame", "caption", tall, { y: 0.9156, height: 0.0563 }],
    ["at the top with its margin", "tag", tall, { x: 0.03, y: 0.0225, width: 0.4 }],
    ["nudged above the middle", "outlined", wide, { y: 0.26, height: 0.28 }],
  ])("%s", (_name, id, frame, box) => {
    const { transform } = titleFromPreset(preset(id), 0, frame);
    for (const [key, value] of Object.entries(box)) expect(transform![key as "x"], key).toBeCloseTo(value, 3);
  });

  it("never puts a box taller than the frame or outside it", () => {
    for (const p of textPresets) {
      for (const frame of [wide, tall, { width: 1000, height: 300 }]) {
        const { y, height } = titleFromPreset(p, 0, frame).transform!;
        expect(height).toBeLessThanOrEqual(1);
        expect(y).toBeGreaterThanOrEqual(0);
        expect(y + height).toBeLessThanOrEqual(1.0001);
      }
    }
  });
});
