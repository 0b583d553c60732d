import { describe, expect, it } from "vitest";
import { bitRates, qualityChoices, sizeEstimate, startingChoice } from "./quality";

describe("quality choices", () => {
  it.each([
    ["1080p at 29.97", { width: 1920, height: 1080, fps: 29.97 }, [1080, 720, 480, 360], [30, 25, 24]],
    ["4K at 60", { width: 3840, height: 2160, fps: 60 }, [2160, 1440, 1080, 720, 480, 360], [60, 50, 30, 25, 24]],
    ["an unknown rate counts as 30", { width: 640, height: 480, fps: null }, [480, 360], [30, 25, 24]],
    ["25 fps offers 24 below it", { width: 1280, height: 720, fps: 25 }, [720, 480, 360], [25, 24]],
  ])("%s", (_case, info, heights, rates) => expect(qualityChoices(info)).toEqual({ heights, rates }));

  it("gives bit rates from the scaled size, never below 150 kb/s, and the size they take", () => {
    const info = { width: 1920, height: 1080, fps: 30 };
    expect(startingChoice(info)).toEqual({ height: 1080, fps: 30, quality: "standard" });
    expect(bitRates(info, { height: 720, fps: 30, quality: "standard" })).toEqual({ videoKbps: 2765, audioKbps: 160 });
    expect(bitRates(info, { height: 360, fps: 24, quality: "draft" })).toEqual({ videoKbps: 276, audioKbps: 96 });
    expect(bitRates({ width: 320, height: 240, fps: 10 }, { height: 240, fps: 10, quality: "draft" }).videoKbps).toBe(150);
    expect(sizeEstimate(info, { height: 720, fps: 30, quality: "standard" }, 60)).toBe(((2765 + 160) * 1000 * 60) / 8);
  });
});
