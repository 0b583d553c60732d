import { describe, expect, it } from "vitest";
import { applyEdit, type EditOperation } from "../project/edits/apply";
import type { Item, Project, SceneStep } from "../project/model";
import { project, S, scene, track, videoAsset } from "../project/testing/fixtures";
import { copyItem, heldFrame, pasteItem, placeOnFreeTrack } from "./timeline-helpers";

const clip = (id: string, start: number, duration: number, extra: Partial<Item> = {}): Partial<Item> => ({ id, kind: "clip", start, duration, asset: "v", sourceIn: 0, ...extra });
const title = (start: number): Item => ({ id: "new", kind: "title", start, duration: 3 * S, text: "Hi" });
const sceneOf = (p: Project) => p.flow.nodes[0] as SceneStep;
const run = (p: Project, ops: EditOperation[]) => applyEdit(p, { op: "batch", edits: ops });
const where = (p: Project, id: string) => {
  const s = sceneOf(p);
  for (const [kind, list] of [["video", s.timeline.video], ["audio", s.timeline.audio]] as const) {
    const index = list.findIndex((t) => t.items.some((i) => i.id === id));
    if (index >= 0) return { kind, index, tracks: list.length, item: list[index]!.items.find((i) => i.id === id)! };
  }
  return undefined;
};

describe("placing a new item", () => {
  const busy = () =>
    project([scene("s", [track("V1", [clip("a", 0, 10 * S)]), track("V2", [clip("b", 0, 10 * S)], { id: "t-V2" })], [track("A1", [], { id: "t-A1", locked: true })])], {
      assets: [videoAsset("v", 60)],
    });

  it.each([
    ["a title over two busy tracks goes on a new third track", title(2 * S), {}, { kind: "video", index: 2, tracks: 3 }],
    ["a title after everything goes on the first track", title(20 * S), {}, { kind: "video", index: 0, tracks: 2 }],
    ["a sound skips the locked audio track", { id: "new", kind: "sound", start: 0, duration: S, asset: "v", sourceIn: 0 } as Item, {}, { kind: "audio", index: 1, tracks: 2 }],
    ["the preferred track is used when free", { ...(clip("new", 20 * S, S) as Item) }, { prefer: "t-V2" }, { kind: "video", index: 1, tracks: 2 }],
  ])("%s", (_name, item, options, expected) => {
    const p = busy();
    const placed = run(p, placeOnFreeTrack(sceneOf(p), item, options));
    expect(where(placed, "new")).toMatchObject(expected);
  });

  it("gives a camera clip over a busy screen recording the camera box, on V2", () => {
    const p = project([scene("s", [track("V1", [clip("a", 0, 10 * S)])])], { assets: [videoAsset("v", 60)] });
    const placed = where(run(p, placeOnFreeTrack(sceneOf(p), clip("new", S, 2 * S) as Item, { pictureInPicture: true })), "new")!;
    expect(placed).toMatchObject({ kind: "video", index: 1 });
    expect(placed.item.transform).toMatchObject({ x: 0.72, width: 0.25 });
    // Over nothing it fills the frame.
    const free = where(run(p, placeOnFreeTrack(sceneOf(p), clip("new", 20 * S, 2 * S) as Item, { pictureInPicture: true })), "new")!;
    expect(free.item.transform).toBeUndefined();
  });
});

describe("copy and paste", () => {
  it("pastes into another project with the media and its captions, at no earlier than 0", () => {
    const from = project([scene("s", [track("V1", [clip("a", 0, 4 * S)])])], {
      assets: [videoAsset("v", 60)],
      captions: [{ id: "c", language: "en", label: "English", byAsset: { v: [{ id: "v-c1", start: 0, end: S, text: "Hello" }] }, byScene: {} }],
    });
    const copied = copyItem(from, sceneOf(from), sceneOf(from).timeline.video[0]!.items[0]!);
    const into = project([scene("t", [track("V1")])]);
    const pasted = applyEdit(into, pasteItem(into, sceneOf(into), copied, -5 * S));
    const item = sceneOf(pasted).timeline.video[0]!.items[0]!;
    expect(item.start).toBe(0);
    expect(item.id).not.toBe("a");
    expect(pasted.assets.map((a) => a.local?.path)).toEqual(["Recordings/Video/v.mp4"]);
    expect(pasted.captions[0]?.byAsset["v"]?.[0]?.text).toBe("Hello");
  });

  it("reuses the project's asset of the same library path", () => {
    const from = project([scene("s", [track("V1", [clip("a", 0, 4 * S)])])], { assets: [videoAsset("v", 60)] });
    const copied = copyItem(from, sceneOf(from), sceneOf(from).timeline.video[0]!.items[0]!);
    const into = project([scene("t", [track("V1")])], { assets: [videoAsset("other", 60, { local: { path: "Recordings/Video/v.mp4" } })] });
    const pasted = applyEdit(into, pasteItem(into, sceneOf(into), copied, 0));
    expect(pasted.assets).toHaveLength(1);
    expect(sceneOf(pasted).timeline.video[0]!.items[0]!.asset).toBe("other");
  });
});

describe("held frames", () => {
  it.each([
    ["inside the clip, the source time of that moment", clip("c", 2 * S, 4 * S, { sourceIn: 10 * S }), 3 * S, undefined, 11 * S],
    ["at the clip's last frame, no later than the asset's last frame", clip("c", 0, 10 * S, { sourceIn: 50 * S }), 10 * S, 60 * S - 33_333, 60 * S - 33_333],
    ["at double speed, twice as far into the source", clip("c", 0, 4 * S, { speed: 2 }), S, undefined, 2 * S],
  ])("%s", (_name, source, at, last, expected) => {
    const held = heldFrame(source as Item, at, "h", { last });
    expect(held).toMatchObject({ id: "h", kind: "clip", speed: 0, sourceIn: expected, duration: 2 * S, asset: "v" });
  });

  it("keeps the box, opacity and look of the moment", () => {
    const moving = clip("c", 0, 4 * S, {
      transform: { x: 0, y: 0, width: 0.5, height: 0.5, fit: "contain" },
      keyframes: [{ at: 2 * S, box: { x: 0.5, y: 0.5, width: 0.5, height: 0.5 }, ease: "linear", opacity: 0 }],
      look: { blur: 0.2 },
    }) as Item;
    const held = heldFrame(moving, S, "h");
    expect(held.transform).toMatchObject({ x: 0.25, y: 0.25, width: 0.5, fit: "contain" });
    expect(held.opacity).toBeCloseTo(0.5);
    expect(held.look).toEqual({ blur: 0.2 });
  });
});
