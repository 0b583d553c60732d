import { describe, expect, it } from "vitest";
import { applyEdit } from "../project/edits/apply";
import type { Item, SceneStep } from "../project/model";
import { project, S, scene, track, videoAsset } from "../project/testing/fixtures";
import { edgeOp, moveOp, snapTime, type SnapContext } from "./timeline-drag";

const clip = (id: string, start: number, duration: number, extra: Partial<Item> = {}): Partial<Item> => ({ id, kind: "clip", start, duration, asset: "v", sourceIn: 10 * S, ...extra });
// 100 px a second: 8 px is 0.08 s.
const ctx = (extra: Partial<SnapContext> = {}): SnapContext => ({ pxPerUs: 100 / S, fps: 25, playhead: 5 * S, markers: [], edges: [], ...extra });

describe("snapping a dragged time", () => {
  it.each([
    ["to the playhead within 8 px", 5.07 * S, ctx(), 5 * S],
    ["not to the playhead beyond 8 px, but to the nearest frame", 5.1 * S, ctx(), 5.12 * S],
    ["to zero", 0.05 * S, ctx(), 0],
    ["to the nearer of a marker and an edge", 3.03 * S, ctx({ markers: [3.06 * S], edges: [3.01 * S] }), 3.01 * S],
    ["to the nearest frame when nothing is within 8 px", 2.51 * S, ctx({ pxPerUs: 10 / S, playhead: 9 * S }), 2.52 * S],
  ])("%s", (_name, time, context, expected) => {
    expect(snapTime(time, context)).toBe(expected);
  });
});

describe("what a drag sends", () => {
  const make = () => {
    const s = scene("s", [track("V1", [clip("a", 0, 2 * S), clip("b", 2 * S, 2 * S), clip("c", 4 * S, 2 * S), clip("far", 10 * S, 2 * S)]), track("V2", [clip("top", 0, 3 * S)], { id: "t-V2" })], [
      track("A1", [], { id: "t-A1" }),
    ]);
    return project([s], { assets: [videoAsset("v", 60)] });
  };
  const sceneOf = (p: ReturnType<typeof make>) => p.flow.nodes[0] as SceneStep;
  const itemOf = (p: ReturnType<typeof make>, id: string) => {
    for (const t of [...sceneOf(p).timeline.video, ...sceneOf(p).timeline.audio]) for (const i of t.items) if (i.id === id) return { track: t, item: i };
    throw new Error(id);
  };

  it("reorders inside a run of touching items, and moves out of it otherwise", () => {
    const p = make();
    const { track: v1, item: a } = itemOf(p, "a");
    // a's centre dragged past b's centre: one item before it.
    expect(moveOp(sceneOf(p), v1, a, 2.5 * S, v1)).toEqual({ op: "reorder", item: "a", index: 1 });
    const reordered = applyEdit(p, moveOp(sceneOf(p), v1, a, 2.5 * S, v1));
    expect(sceneOf(reordered).timeline.video[0]!.items.sort((x, y) => x.start - y.start).map((i) => i.id)).toEqual(["b", "a", "c", "far"]);
    // Past the run's end it moves, to the nearest place where it fits.
    expect(moveOp(sceneOf(p), v1, a, 7 * S, v1)).toEqual({ op: "move", item: "a", start: 7 * S });
    expect(moveOp(sceneOf(p), v1, a, 9.5 * S, v1)).toEqual({ op: "move", item: "a", start: 8 * S });
  });

  it("moves to the track under the pointer only when it is of the item's kind", () => {
    const p = make();
    const s = sceneOf(p);
    const { track: v1, item: far } = itemOf(p, "far");
    expect(moveOp(s, v1, far, 4 * S, s.timeline.video[1])).toEqual({ op: "move", item: "far", track: "t-V2", start: 4 * S });
    expect(moveOp(s, v1, far, 8 * S, s.timeline.audio[0])).toEqual({ op: "move", item: "far", start: 8 * S });
  });

  it.each([
    ["an end dragged later against a touching item rolls", "a", "end", 2.5 * S, { op: "roll", item: "a", to: 2.5 * S }],
    ["a start dragged earlier against a touching item rolls the one before", "b", "start", 1.5 * S, { op: "roll", item: "a", to: 1.5 * S }],
    ["a start dragged later trims", "b", "start", 2.5 * S, { op: "trim", item: "b", edge: "start", to: 2.5 * S }],
    ["an end trims no further than the next item's start", "c", "end", 20 * S, { op: "trim", item: "c", edge: "end", to: 10 * S }],
    ["an end trims no further than the media", "far", "end", 100 * S, { op: "trim", item: "far", edge: "end", to: 60 * S }],
  ] as const)("%s", (_name, id, edge, to, expected) => {
    const p = make();
    const { track: t, item } = itemOf(p, id);
    expect(edgeOp(t, item, edge, to, p.assets[0])).toEqual(expected);
    expect(() => applyEdit(p, expected)).not.toThrow();
  });
});
