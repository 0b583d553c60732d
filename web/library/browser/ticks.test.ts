import { describe, expect, it } from "vitest";
import { describeTicked } from "./describe-ticked";
import { tickState, toggleTick, type ChildrenOf } from "./ticks";

// V holds a.mp4, b.mp4 and the folder Sub, which holds c.mp4 and d.mp4.
const tree: Record<string, string[]> = { V: ["V/a.mp4", "V/b.mp4", "V/Sub"], "V/Sub": ["V/Sub/c.mp4", "V/Sub/d.mp4"] };
const childrenOf: ChildrenOf = (path) => tree[path];
const all = ["V", "V/a.mp4", "V/b.mp4", "V/Sub", "V/Sub/c.mp4", "V/Sub/d.mp4"];
const states = (ticked: Set<string>) => Object.fromEntries(all.map((p) => [p, tickState(ticked, p, childrenOf)]));
const toggled = (...paths: string[]) => paths.reduce((set, p) => toggleTick(set, p, childrenOf), new Set<string>());

describe("the ticked set", () => {
  it.each([
    // Ticking a folder, then unticking one file deep inside it, keeps everything else ticked and the folder not.
    [["V", "V/Sub/c.mp4"], ["V/a.mp4", "V/b.mp4", "V/Sub/d.mp4"], { V: "some", "V/Sub": "some", "V/Sub/c.mp4": "none", "V/a.mp4": "all" }],
    [["V", "V/a.mp4"], ["V/b.mp4", "V/Sub"], { V: "some", "V/Sub/c.mp4": "all", "V/a.mp4": "none" }],
    // Ticking a folder drops what was ticked inside it.
    [["V/Sub/c.mp4", "V/Sub"], ["V/Sub"], { V: "some", "V/Sub/c.mp4": "all" }],
    // A folder whose direct children are all ticked counts as ticked; unticking it clears them.
    [["V/a.mp4", "V/b.mp4", "V/Sub"], ["V/a.mp4", "V/b.mp4", "V/Sub"], { V: "all" }],
    [["V/a.mp4", "V/b.mp4", "V/Sub", "V"], [], { V: "none", "V/a.mp4": "none" }],
    [["V/a.mp4", "V/a.mp4"], [], { "V/a.mp4": "none" }],
  ])("toggling %j leaves %j", (clicks, expected, some) => {
    const ticked = toggled(...clicks);
    expect([...ticked].sort()).toEqual([...expected].sort());
    expect(states(ticked)).toMatchObject(some);
  });

  it.each([
    [["V/a.mp4"], false, "1 item"],
    [["V/a.mp4", "V/b.mp4"], false, "2 items"],
    [["V/Sub"], true, "1 folder (with the 2 items in it)"],
    [["V/Sub", "W", "V/a.mp4"], true, "2 folders (with the 3 items in them) and 1 item"],
    [["V/Sub", "V/a.mp4", "V/b.mp4"], false, "1 folder and 2 items"],
    [["W"], true, "1 folder (with the 1 item in it)"],
  ])("%j (contents %s) reads %j", (paths, inside, words) => {
    const counts: Record<string, number> = { "V/Sub": 2, W: 1 };
    expect(describeTicked(paths, inside, { folder: (p) => (p in counts ? { items: counts[p]! } : undefined) })).toBe(words);
  });
});
