// A sound's volume points as the sound panel sends them, through the project's own "update",
// and the curve the preview plays and the timeline draws from them.
import { describe, expect, it } from "vitest";
import { applyEdit } from "../project/edits/apply";
import { volumeAt } from "../project/keyframes";
import { sceneModel, soundGain } from "../player/scene-model";
import type { Item, SceneStep } from "../project/model";
import { project, S, scene, track } from "../project/testing/fixtures";
import { addPointChanges, levelChanges, movePointChanges, pointVolumeChanges, removePointChanges, volumeLine } from "./volume-points";

const sound = (extra: Partial<Item> = {}): Item => ({ id: "s", kind: "sound", start: 5 * S, duration: 10 * S, asset: "a", sourceIn: 0, ...extra });
/** Down to 0.2 at 2 s, back up to 1.5 at 6 s. */
const dipped = () => sound({ volume: 1, volumeChanges: [{ at: 2 * S, volume: 0.2 }, { at: 6 * S, volume: 1.5 }] });

/** The item after the changes went through "update", as the panel sends them. */
const withSound = (item: Item) =>
  project([scene("s", [track("V1")], [track("A1", [item])])], {
    assets: [{ id: "a", kind: "audio", name: "a.m4a", local: { path: "Recordings/Audio/a.m4a" }, hasAudio: true, duration: 60 * S }],
  });
function updated(item: Item, changes: Record<string, unknown> | null): Item {
  const p = withSound(item);
  const next = applyEdit(p, { op: "update", item: item.id, changes: changes ?? {} });
  return (next.flow.nodes[0] as SceneStep).timeline.audio[0]!.items[0]!;
}
const curve = (item: Item) => ({ volume: item.volume ?? 1, points: item.volumeChanges ?? [] });

describe("volume points from the sound panel", () => {
  it.each<[string, Item, () => Record<string, unknown> | null, { volume: number; points: { at: number; volume: number }[] }]>([
    ["the level without points is the sound's own volume", sound(), () => levelChanges(sound(), 3 * S, 0.5), { volume: 0.5, points: [] }],
    ["the level is kept within 0–200 % and rounded to whole hundredths", sound(), () => levelChanges(sound(), 0, 2.567), { volume: 2, points: [] }],
    ["with points, the level at the playhead makes a point there", dipped(), () => levelChanges(dipped(), 4 * S, 0.8), { volume: 1, points: [{ at: 2 * S, volume: 0.2 }, { at: 4 * S, volume: 0.8 }, { at: 6 * S, volume: 1.5 }] }],
    ["with points, the level within 16 ms of one sets that one", dipped(), () => levelChanges(dipped(), 2 * S + 10_000, 0.4), { volume: 1, points: [{ at: 2 * S, volume: 0.4 }, { at: 6 * S, volume: 1.5 }] }],
    ["a new point takes the volume heard there", dipped(), () => addPointChanges(dipped(), 4 * S), { volume: 1, points: [{ at: 2 * S, volume: 0.2 }, { at: 4 * S, volume: 0.85 }, { at: 6 * S, volume: 1.5 }] }],
    ["a point moved later keeps its volume and its order", dipped(), () => movePointChanges(dipped(), 0, 8 * S), { volume: 1, points: [{ at: 6 * S, volume: 1.5 }, { at: 8 * S, volume: 0.2 }] }],
    ["a point moved onto another takes its place", dipped(), () => movePointChanges(dipped(), 0, 6 * S + 5_000), { volume: 1, points: [{ at: 6 * S + 5_000, volume: 0.2 }] }],
    ["a point moved to the start becomes the sound's own volume", dipped(), () => movePointChanges(dipped(), 1, 0), { volume: 1.5, points: [{ at: 2 * S, volume: 0.2 }] }],
    ["a point moved past the end stays at the end", dipped(), () => movePointChanges(dipped(), 0, 30 * S), { volume: 1, points: [{ at: 6 * S, volume: 1.5 }, { at: 10 * S, volume: 0.2 }] }],
    ["a point's volume is kept within 0–200 %", dipped(), () => pointVolumeChanges(dipped(), 1, 7), { volume: 1, points: [{ at: 2 * S, volume: 0.2 }, { at: 6 * S, volume: 2 }] }],
    ["removing one point keeps the others", dipped(), () => removePointChanges(dipped(), 0), { volume: 1, points: [{ at: 6 * S, volume: 1.5 }] }],
    ["removing the last point leaves none stored", sound({ volumeChanges: [{ at: S, volume: 0 }] }), () => removePointChanges(sound({ volumeChanges: [{ at: S, volume: 0 }] }), 0), { volume: 1, points: [] }],
  ])("%s", (_name, item, changes, expected) => {
    const after = updated(item, changes());
    expect(curve(after)).toEqual(expected);
    if (!expected.points.length) expect(after).not.toHaveProperty("volumeChanges");
  });

  it.each<[string, Item, number]>([
    ["at the start, where the sound's own volume is the point", dipped(), 0],
    ["within 16 ms of a point", dipped(), 6 * S - 16_000],
    ["past the end", dipped(), 10 * S + 1],
  ])("adds no point %s", (_name, item, at) => {
    expect(addPointChanges(item, at)).toBeNull();
  });
});

describe("the volume curve", () => {
  it.each<[number, number]>([
    [0, 1],
    [1 * S, 0.6],
    [2 * S, 0.2],
    [4 * S, 0.85],
    [6 * S, 1.5],
    [9.9 * S, 1.5],
  ])("at %i µs into the dipped sound the preview plays it at %s", (at, volume) => {
    expect(volumeAt(dipped(), at)).toBeCloseTo(volume, 2);
    // The preview's sound, on the scene's clock: the item starts at 5 s.
    const p = withSound(dipped());
    const heard = sceneModel(p, p.flow.nodes[0] as SceneStep).sounds.find((s) => s.item.id === "s")!;
    expect(soundGain(heard, dipped().start + at)).toBeCloseTo(volume, 2);
  });

  it("draws on the item from its own level through each point, flat to the end, 200 % at the top", () => {
    expect(volumeLine(dipped(), 200, 40)).toEqual([
      { x: 0, y: 20 },
      { x: 40, y: 36 },
      { x: 120, y: 10 },
      { x: 200, y: 10 },
    ]);
  });

  it("bends towards a point past a shortened item's end up to the end", () => {
    const trimmed = sound({ duration: 4 * S, volume: 1, volumeChanges: [{ at: 8 * S, volume: 0 }] });
    expect(volumeLine(trimmed, 100, 40)).toEqual([
      { x: 0, y: 20 },
      { x: 100, y: 30 },
    ]);
  });
});
