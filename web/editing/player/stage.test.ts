// @vitest-environment happy-dom
// The stage's clip elements against the time the player wants, with the second videos that
// smooth scrubbing: they cover a paused player only, never one waiting for data while it plays.
import { describe, expect, it } from "vitest";
import { project, S, scene, track, videoAsset } from "../project/testing/fixtures";
import { frameState } from "./frame-state";
import type { StageMode } from "./media-sync";
import { PlayerStage } from "./stage";

const options = { muted: true, soundBlocked: false, onBlocked: () => undefined };

async function stageAt(mode: StageMode, at: number, wanted: number, playing: boolean) {
  const p = project([scene("s", [track("V1", [{ id: "c", asset: "v", duration: 5 * S }])])], { assets: [videoAsset("v", 5)] });
  const line = { visits: [{ kind: "scene" as const, key: "0", node: "s", start: 0, duration: 5 * S }], runs: [], duration: 5 * S };
  const stage = new PlayerStage(p, () => "asset://localhost/v.mp4", true);
  // The first frame asks for the address; the element comes with the next.
  stage.draw(frameState(p, line, 0), "still", options);
  await Promise.resolve();
  stage.draw(frameState(p, line, 0), "still", options);
  const [main, second] = [...stage.root.querySelectorAll("video")];
  main!.currentTime = at;
  if (playing) await main!.play();
  stage.draw(frameState(p, line, wanted * S), mode, options);
  return { main: main!, second: second!, stage };
}

describe("the stage's clip elements", () => {
  it.each([
    // mode, element at, wanted, element playing, second video used, element then at
    ["still", 0, 1, false, true, 1],
    ["still", 0.99, 1, false, false, 0.99],
    ["hold", 0.9, 1, true, false, 0.9],
    ["hold", 0.5, 1, true, false, 1],
  ] as const)("in %s mode, an element at %s s for %s s (playing: %s): second video %s, element at %s s", async (mode, at, wanted, playing, seconded, after) => {
    const { main, second, stage } = await stageAt(mode, at, wanted, playing);
    expect(Boolean(second.getAttribute("src"))).toBe(seconded);
    expect(main.currentTime).toBeCloseTo(after, 3);
    // Held for data or still, the element waits paused.
    expect(main.paused).toBe(true);
    stage.destroy();
    expect(stage.root.querySelectorAll("video")).toHaveLength(0);
  });

  it.each([
    // mode, the element's readyState, the player waits for data
    ["play", 2, true],
    ["play", 4, false],
    ["hold", 2, true],
    ["hold", 4, false],
    ["still", 2, false],
  ] as const)("in %s mode, an element at readyState %s: waiting for data %s", async (mode, readyState, waits) => {
    const { main, stage } = await stageAt("still", 1, 1, false);
    Object.defineProperty(main, "readyState", { value: readyState, configurable: true });
    const p = project([scene("s", [track("V1", [{ id: "c", asset: "v", duration: 5 * S }])])], { assets: [videoAsset("v", 5)] });
    const line = { visits: [{ kind: "scene" as const, key: "0", node: "s", start: 0, duration: 5 * S }], runs: [], duration: 5 * S };
    expect(stage.draw(frameState(p, line, 1 * S), mode, options).buffering).toBe(waits);
    stage.destroy();
  });
});
