import { describe, expect, it } from "vitest";
import { applyEdit } from "../project/edits/apply";
import type { Item, SceneStep } from "../project/model";
import { project, S, scene, track, videoAsset } from "../project/testing/fixtures";
import {
  addKeyframeChanges,
  boxChanges,
  cropChanges,
  easeChanges,
  keyChanges,
  lookChanges,
  neighbourKeyframe,
  opacityChanges,
  presetChanges,
  removeCropChanges,
  removeAllKeyframesChanges,
  removeKeyframeChanges,
  resetLookChanges,
  tidyBox,
} from "./picture-edits";

const clip = (extra: Partial<Item> = {}): Item => ({ id: "c", kind: "clip", start: 10 * S, duration: 4 * S, asset: "v", sourceIn: 0, ...extra });
const box = (x: number, y: number, width: number, height: number) => ({ x, y, width, height });
const keyed = () => clip({ transform: { ...box(0, 0, 0.5, 0.5), fit: "contain" }, keyframes: [{ at: 2 * S, box: box(0.5, 0.5, 0.5, 0.5) }] });

/** The item after the changes went through the project's "update", as the panel sends them. */
function updated(item: Item, changes: Record<string, unknown>): Item {
  const p = project([scene("s", [track("V1", [item])])], { assets: [videoAsset("v", 60)] });
  const next = applyEdit(p, { op: "update", item: item.id, changes });
  return (next.flow.nodes[0] as SceneStep).timeline.video[0]!.items[0]!;
}

describe("crop and look changes", () => {
  const turnedAndCropped = clip({ transform: { ...box(0, 0, 1, 1), fit: "contain", turns: 1, crop: { top: 0.1, right: 0, bottom: 0, left: 0 } } });
  it.each<[string, Item, Record<string, unknown>, unknown]>([
    ["a first crop adds the crop to the whole frame", clip(), cropChanges(clip(), "left", 0.2), { x: 0, y: 0, width: 1, height: 1, fit: "contain", crop: { top: 0, right: 0, bottom: 0, left: 0.2 } }],
    ["a side can't cut into what the opposite side left", clip({ transform: { ...box(0, 0, 1, 1), fit: "contain", crop: { top: 0, right: 0.6, bottom: 0, left: 0 } } }), cropChanges(clip({ transform: { ...box(0, 0, 1, 1), fit: "contain", crop: { top: 0, right: 0.6, bottom: 0, left: 0 } } }), "left", 0.5), { x: 0, y: 0, width: 1, height: 1, fit: "contain", crop: { top: 0, right: 0.6, bottom: 0, left: 0.3 } }],
    ["taking the last crop away leaves no transform", clip({ transform: { ...box(0, 0, 1, 1), fit: "contain", crop: { top: 0.1, right: 0, bottom: 0, left: 0 } } }), cropChanges(clip({ transform: { ...box(0, 0, 1, 1), fit: "contain", crop: { top: 0.1, right: 0, bottom: 0, left: 0 } } }), "top", 0), undefined],
    ["removing the crop keeps the turn", turnedAndCropped, removeCropChanges(turnedAndCropped), { x: 0, y: 0, width: 1, height: 1, fit: "contain", turns: 1 }],
  ])("%s", (_name, item, changes, transform) => {
    expect(updated(item, changes).transform).toEqual(transform);
  });

  it.each<[string, Item, Record<string, unknown>, unknown]>([
    ["brightness is kept within −100 to 100", clip(), lookChanges(clip(), "brightness", 250), { adjust: { brightness: 100 } }],
    ["an adjustment back at 0 is dropped, the others stay", clip({ look: { adjust: { brightness: 20, warmth: 10 } } }), lookChanges(clip({ look: { adjust: { brightness: 20, warmth: 10 } } }), "brightness", 0), { adjust: { warmth: 10 } }],
    ["an effect at 0 is off, and a look with nothing on goes", clip({ look: { blur: 30 } }), lookChanges(clip({ look: { blur: 30 } }), "blur", 0), undefined],
    ["effects are capped at 100", clip(), lookChanges(clip(), "vignette", 180), { vignette: 100 }],
    ["the key keeps its strength when the colour changes", clip({ look: { key: { color: "#00b140", strength: 70 } } }), keyChanges(clip({ look: { key: { color: "#00b140", strength: 70 } } }), { color: "#10C050" }), { key: { color: "#10c050", strength: 70 } }],
    ["turning the key off keeps the rest of the look", clip({ look: { key: { color: "#00b140", strength: 70 }, blur: 5 } }), keyChanges(clip({ look: { key: { color: "#00b140", strength: 70 }, blur: 5 } }), null), { blur: 5 }],
    ["resetting color and effects keeps the key", clip({ look: { key: { color: "#0047bb", strength: 40 }, blur: 5, adjust: { contrast: 30 } } }), resetLookChanges(clip({ look: { key: { color: "#0047bb", strength: 40 }, blur: 5, adjust: { contrast: 30 } } })), { key: { color: "#0047bb", strength: 40 } }],
  ])("%s", (_name, item, changes, look) => {
    expect(updated(item, changes).look).toEqual(look);
  });
});

describe("position and keyframes", () => {
  it.each<[string, Item, number, ReturnType<typeof box>, Partial<Item>]>([
    ["without keyframes the box itself moves, wherever the playhead is", clip(), 3 * S, box(0.1, 0.2, 0.3, 0.4), { transform: { ...box(0.1, 0.2, 0.3, 0.4), fit: "contain" }, keyframes: undefined }],
    ["at the start of a keyframed item the base box moves", keyed(), 0, box(0.1, 0.1, 0.5, 0.5), { transform: { ...box(0.1, 0.1, 0.5, 0.5), fit: "contain" }, keyframes: [{ at: 2 * S, box: box(0.5, 0.5, 0.5, 0.5) }] }],
    ["on a keyframe, that keyframe moves", keyed(), 2 * S + 10_000, box(0.2, 0.2, 0.5, 0.5), { transform: { ...box(0, 0, 0.5, 0.5), fit: "contain" }, keyframes: [{ at: 2 * S, box: box(0.2, 0.2, 0.5, 0.5) }] }],
    ["between keyframes, a new keyframe holds the new place", keyed(), 3 * S, box(0.4, 0, 0.5, 0.5), { keyframes: [{ at: 2 * S, box: box(0.5, 0.5, 0.5, 0.5) }, { at: 3 * S, box: box(0.4, 0, 0.5, 0.5) }] }],
    ["a box dragged off the frame keeps a sliver inside", clip(), 0, box(1.5, -2, 0.5, 0.5), { transform: { ...box(0.98, -0.48, 0.5, 0.5), fit: "contain" } }],
    ["the whole frame, unturned, is no transform at all", clip({ transform: { ...box(0.2, 0.2, 0.5, 0.5), fit: "contain" } }), 0, box(0, 0, 1, 1), { transform: undefined }],
  ])("%s", (_name, item, at, to, expected) => {
    const next = updated(item, boxChanges(item, at, to));
    for (const [key, value] of Object.entries(expected)) expect(next[key as keyof Item], key).toEqual(value);
  });

  it("moves a clip without a box into a corner with the camera look, and back to the whole frame keeping its turn", () => {
    const cornered = updated(clip(), presetChanges(clip(), 0, box(0.72, 0.7, 0.25, 0.25)));
    expect(cornered.transform).toEqual({ ...box(0.72, 0.7, 0.25, 0.25), fit: "cover", radius: 0.06 });
    const turned = clip({ transform: { ...box(0.72, 0.7, 0.25, 0.25), fit: "contain", turns: 2 } });
    expect(updated(turned, presetChanges(turned, 0, box(0, 0, 1, 1))).transform).toEqual({ ...box(0, 0, 1, 1), fit: "contain", turns: 2 });
  });

  it("keeps boxes at least 2% of the frame", () => {
    expect(tidyBox(box(0.5, 0.5, 0, -1))).toEqual(box(0.5, 0.5, 0.02, 0.02));
  });

  it("adds, steps between, eases and removes keyframes, the start always one", () => {
    let item = clip({ transform: { ...box(0, 0, 0.5, 0.5), fit: "contain" } });
    expect(addKeyframeChanges(item, 0)).toEqual({ transform: item.transform, keyframes: null });
    item = updated(item, addKeyframeChanges(item, 2 * S));
    item = updated(item, boxChanges(item, 2 * S, box(0.5, 0.5, 0.5, 0.5)));
    item = updated(item, addKeyframeChanges(item, 3 * S));
    expect(item.keyframes!.map((k) => k.at)).toEqual([2 * S, 3 * S]);
    expect(item.keyframes![1]!.box).toEqual(box(0.5, 0.5, 0.5, 0.5));
    expect([neighbourKeyframe(item, 2.5 * S, -1), neighbourKeyframe(item, 2.5 * S, 1), neighbourKeyframe(item, 0, -1), neighbourKeyframe(item, 3 * S, 1)]).toEqual([2 * S, 3 * S, undefined, undefined]);
    item = updated(item, easeChanges(item, 2 * S, "even"));
    expect(item.keyframes![0]!.ease).toBe("linear");
    item = updated(item, easeChanges(item, 2 * S, "smooth"));
    expect(item.keyframes![0]!.ease).toBeUndefined();
    expect(removeKeyframeChanges(item, 0)).toEqual({});
    item = updated(item, removeKeyframeChanges(item, 2 * S));
    expect(item.keyframes!.map((k) => k.at)).toEqual([3 * S]);
    item = updated(item, removeAllKeyframesChanges(item));
    expect(item.keyframes).toBeUndefined();
    expect(item.transform).toEqual({ ...box(0, 0, 0.5, 0.5), fit: "contain" });
  });

  it.each<[string, Item, number, number, Partial<Item>]>([
    ["without keyframes the opacity is the item's", clip(), 3 * S, 0.5, { opacity: 0.5, keyframes: undefined }],
    ["full opacity is stored as nothing", clip({ opacity: 0.4 }), 0, 1, { opacity: undefined }],
    ["with keyframes, the moment shown gets its own opacity", keyed(), 3 * S, 0.25, { opacity: undefined, keyframes: [{ at: 2 * S, box: box(0.5, 0.5, 0.5, 0.5), opacity: 1 }, { at: 3 * S, box: box(0.5, 0.5, 0.5, 0.5), opacity: 0.25 }] }],
  ])("%s", (_name, item, at, value, expected) => {
    const next = updated(item, opacityChanges(item, at, value));
    for (const [key, v] of Object.entries(expected)) expect(next[key as keyof Item], key).toEqual(v);
  });
});
