import { describe, expect, it } from "vitest";
import { arrangeTake, fitArrangement, takeLayouts, type CameraSize, type TakeLayout } from "./take-layouts";

const hd = { width: 1920, height: 1080 };
const cam = { width: 1280, height: 720 };

describe("arrangeTake", () => {
  it.each<[string, TakeLayout, CameraSize, { width: number; height: number }, Record<string, unknown>]>([
    [
      "a 1440p screen in the lower right corner",
      "corner-br",
      "medium",
      { width: 2560, height: 1440 },
      { width: 1920, height: 1080, camera: { x: 1312, y: 724, width: 576, height: 324 }, screen: { x: 0, y: 0, width: 1920, height: 1080 } },
    ],
    [
      "a large camera on the right, full height",
      "side-right",
      "large",
      hd,
      { camera: { x: 1152, y: 0, width: 768, height: 1080 }, screen: { x: 0, y: 216, width: 1152, height: 648 } },
    ],
    [
      "the screen beside a medium camera",
      "beside-br",
      "medium",
      hd,
      { camera: { x: 1312, y: 724, width: 576, height: 324 }, screen: { x: 32, y: 32, width: 1248, height: 702 } },
    ],
    [
      "a tall take with the camera above",
      "stack-above",
      "medium",
      hd,
      { width: 1080, height: 1920, screen: { x: 0, y: 1312, width: 1080, height: 608 }, camera: { x: 0, y: 0, width: 1080, height: 1312 } },
    ],
    [
      "a tall take with the camera below",
      "stack-below",
      "small",
      hd,
      { screen: { x: 0, y: 0, width: 1080, height: 608 }, camera: { x: 0, y: 608, width: 1080, height: 1312 } },
    ],
    ["a small camera upper left", "corner-tl", "small", hd, { camera: { x: 32, y: 32, width: 384, height: 216 } }],
  ])("%s", (_, layout, size, screen, expected) => {
    expect(arrangeTake(layout, size, screen, cam)).toMatchObject(expected);
  });

  it("shows the centre of the camera picture when the box is narrower than the camera", () => {
    const crop = arrangeTake("side-right", "large", hd, cam).cameraCrop;
    expect(crop.x).toBeCloseTo(0.3, 6);
    expect(crop.width).toBeCloseTo(0.4, 6);
    expect(crop.y).toBe(0);
    expect(crop.height).toBe(1);
  });

  it("keeps every rectangle inside the canvas for every layout and size, even a portrait camera", () => {
    for (const { id } of takeLayouts)
      for (const size of ["small", "medium", "large"] as const)
        for (const camera of [cam, { width: 720, height: 1280 }]) {
          const a = arrangeTake(id, size, { width: 3024, height: 1964 }, camera);
          for (const r of [a.screen, a.camera]) {
            expect(r.x).toBeGreaterThanOrEqual(0);
            expect(r.y).toBeGreaterThanOrEqual(0);
            expect(r.x + r.width).toBeLessThanOrEqual(a.width);
            expect(r.y + r.height).toBeLessThanOrEqual(a.height);
          }
          expect(Math.max(a.width, a.height)).toBeLessThanOrEqual(1920);
        }
  });
});

describe("fitArrangement", () => {
  it("scales into the stream's box, never up, and gives the crop in camera pixels", () => {
    const fitted = fitArrangement("side-right", "large", hd, cam, { width: 1280, height: 720 });
    expect(fitted).toMatchObject({ width: 1280, height: 720, camera: { x: 768, y: 0, width: 512, height: 720 }, screenSize: hd, cameraSize: cam });
    expect(fitted.cameraCrop.x).toBeCloseTo(384, 6);
    expect(fitted.cameraCrop.width).toBeCloseTo(512, 6);
    expect(fitArrangement("corner-br", "medium", hd, cam, { width: 3840, height: 2160 }).width).toBe(1920);
  });
});
