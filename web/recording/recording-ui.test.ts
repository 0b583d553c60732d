import { describe, expect, it } from "vitest";
import { recordingBaseName, takeFileNames, timedName } from "./recording-names";
import { regionAfterKey, regionFromDrag, regionText } from "./region-selector";

describe("recording names", () => {
  const at = new Date(2025, 2, 3, 14, 5, 9);

  it("names an empty name by the word, the date and the time", () => {
    expect(recordingBaseName("  ", "Screen", at)).toBe("Screen 2025-03-03 14-05-09");
    expect(recordingBaseName("", "Recording", at)).toBe("Recording 2025-03-03 14-05-09");
    const take = recordingBaseName(undefined, "Take", at);
    expect(take).toBe("Take 2025-03-03 14-05-09");
    expect(takeFileNames(take)).toEqual({ screen: ".Take 2025-03-03 14-05-09 - Screen", camera: ".Take 2025-03-03 14-05-09 - Camera" });
    expect(timedName("Audio", new Date(2025, 11, 31, 23, 59, 59))).toBe("Audio 2025-12-31 23-59-59");
  });

  it("keeps a typed name trimmed and stops Record on a bad one", () => {
    expect(recordingBaseName("  Intro take ", "Screen", at)).toBe("Intro take");
    expect(() => recordingBaseName("a/b", "Screen", at)).toThrow(/^Check the recording's name\. Names can't contain/);
    expect(() => recordingBaseName(".hidden", "Screen", at)).toThrow("Check the recording's name. Names can't start with a dot.");
  });
});

describe("the region selector", () => {
  it("drops a drawn region narrower or lower than 0.02 and clamps to the picture", () => {
    expect(regionFromDrag(0.5, 0.5, 0.51, 0.9)).toBeNull();
    expect(regionFromDrag(0.9, 0.8, 1.4, -0.2)).toEqual({ x: 0.9, y: 0, width: expect.closeTo(0.1, 9), height: 0.8 });
  });

  it.each([
    ["an arrow makes the middle region", null, "ArrowRight", {}, { x: 0.25, y: 0.25, width: 0.5, height: 0.5 }],
    ["an arrow moves by 0.02", { x: 0.25, y: 0.25, width: 0.5, height: 0.5 }, "ArrowDown", {}, { x: 0.25, y: 0.27, width: 0.5, height: 0.5 }],
    ["Shift moves by 0.1, within the picture", { x: 0.45, y: 0.25, width: 0.5, height: 0.5 }, "ArrowRight", { shift: true }, { x: 0.5, y: 0.25, width: 0.5, height: 0.5 }],
    ["Alt resizes, never below 0.05", { x: 0.1, y: 0.1, width: 0.05, height: 0.2 }, "ArrowLeft", { alt: true }, { x: 0.1, y: 0.1, width: 0.05, height: 0.2 }],
    ["Alt resizes, never past the edge", { x: 0.1, y: 0.9, width: 0.5, height: 0.08 }, "ArrowDown", { alt: true, shift: true }, { x: 0.1, y: 0.9, width: 0.5, height: expect.closeTo(0.1, 9) }],
    ["Escape clears", { x: 0.1, y: 0.1, width: 0.5, height: 0.5 }, "Escape", {}, null],
    ["Ctrl with an arrow is left alone", { x: 0.1, y: 0.1, width: 0.5, height: 0.5 }, "ArrowLeft", { ctrl: true }, undefined],
    ["other keys are left alone", null, "a", {}, undefined],
  ])("%s", (_, region, key, mods, expected) => {
    const next = regionAfterKey(region, key, mods);
    if (next && expected && typeof expected === "object") {
      for (const [k, v] of Object.entries(expected)) expect((next as unknown as Record<string, number>)[k]).toEqual(typeof v === "number" ? expect.closeTo(v, 9) : v);
    } else expect(next).toEqual(expected);
  });

  it("says the region in whole percent", () => {
    expect(regionText({ x: 0.1, y: 0.254, width: 0.5, height: 0.333 })).toBe("Region 50% wide and 33% high, 10% from the left and 25% from the top.");
    expect(regionText(null)).toBe("No region selected.");
  });
});
