import { describe, expect, it } from "vitest";
import { cameraFollow } from "./camera-follow";

describe("cameraFollow", () => {
  it("nudges the camera's rate for small drift and jumps for large", () => {
    const cases: [number, number, boolean, { rate: number; seekTo?: number }][] = [
      [10, 10.02, true, { rate: 1 }],
      [10, 9.95, true, { rate: 1.05 }],
      [10, 10.05, true, { rate: 0.95 }],
      [10, 9.5, true, { rate: 1.1 }],
      [10, 10.9, true, { rate: 0.9 }],
      [10, 8.5, true, { rate: 1, seekTo: 10 }],
      [10, 10.03, false, { rate: 1 }],
      [10, 10.5, false, { rate: 1, seekTo: 10 }],
    ];
    for (const [screen, camera, playing, step] of cases) {
      const got = cameraFollow(screen, camera, playing);
      expect({ ...got, rate: Number(got.rate.toFixed(6)) }, `${screen} ${camera} ${playing}`).toEqual(step);
    }
  });
});
