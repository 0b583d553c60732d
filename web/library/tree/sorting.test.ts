import { describe, expect, it } from "vitest";
import { fixNames } from "./build-tree";
import { mediaMeta } from "./kinds";
import { parseSortOrders, sortValues, type SortOrder } from "./sort-orders";
import { filterTree, sortedEntries } from "./sorted-entries";
import { planSort } from "./sort-plan";
import type { MediaItem, TreeNode } from "./types";

const item = (name: string, modifiedMs?: number, createdMs?: number): MediaItem => ({
  kind: "video",
  path: `F/${name}.webm`,
  name,
  ...(modifiedMs === undefined ? {} : { modifiedMs }),
  ...(createdMs === undefined ? {} : { createdMs }),
});
const folder = (name: string, items: MediaItem[] = [], folders: TreeNode[] = []): TreeNode => ({ path: `F/${name}`, name, items, folders });

describe("sortedEntries", () => {
  // b and B2 tie on time, so their order shows the tie rule (name ascending); c has no times (0);
  // d was created early but modified late.
  const node = folder("F", [item("b", 20, 20), item("a10", 10, 30), item("a9", 30, 10), item("B2", 20, 20), item("c"), item("d", 40, 5)], [folder("Zed"), folder("alpha"), folder("Mid 10"), folder("Mid 9")]);
  const table: Record<SortOrder, string[]> = {
    "modified-desc": ["alpha", "Mid 9", "Mid 10", "Zed", "d", "a9", "b", "B2", "a10", "c"],
    "modified-asc": ["alpha", "Mid 9", "Mid 10", "Zed", "c", "a10", "b", "B2", "a9", "d"],
    "created-desc": ["alpha", "Mid 9", "Mid 10", "Zed", "a10", "b", "B2", "a9", "d", "c"],
    "created-asc": ["alpha", "Mid 9", "Mid 10", "Zed", "c", "d", "a9", "b", "B2", "a10"],
    "name-asc": ["alpha", "Mid 9", "Mid 10", "Zed", "a9", "a10", "b", "B2", "c", "d"],
    "name-desc": ["Zed", "Mid 10", "Mid 9", "alpha", "d", "c", "B2", "b", "a10", "a9"],
  };
  it.each(sortValues.map((order) => [order, table[order]] as const))("%s: folders first, ties by name", (order, expected) => {
    const names = sortedEntries(node, order).map((entry) => ("folder" in entry ? entry.folder.name : entry.item.name));
    expect(names).toEqual(expected);
  });

  it("created falls back to modified when an item has no creation time", () => {
    const n = folder("F", [item("new", 60, 10), item("old", 50)]);
    expect(sortedEntries(n, "created-desc").map((e) => ("item" in e ? e.item.name : ""))).toEqual(["old", "new"]);
  });
});

describe("the same-name rule", () => {
  it("shows full file names only for stems shared in lower case, takes aside", () => {
    const items: MediaItem[] = [
      { kind: "video", path: "F/intro.mp4", name: "" },
      { kind: "video", path: "F/Intro.mov", name: "" },
      { kind: "video", path: "F/outro.mp4", name: "" },
      { kind: "take", path: "F/outro", name: "outro" },
      { kind: "image", path: "F/a.b.png", name: "" },
    ];
    fixNames(items);
    expect(items.map((i) => i.name)).toEqual(["intro.mp4", "Intro.mov", "outro", "outro", "a.b"]);
  });
});

describe("stored sort orders", () => {
  const d = "modified-desc";
  it.each([
    [null, { video: d, audio: d, images: d, scripts: d, projects: d }],
    ["not json", { video: d, audio: d, images: d, scripts: d, projects: d }],
    ['{"video":"name-asc","audio":"sideways","scripts":"created-asc"}', { video: "name-asc", audio: d, images: d, scripts: "created-asc", projects: d }],
    ['{"media":"name-desc","images":"created-asc"}', { video: "name-desc", audio: "name-desc", images: "created-asc", scripts: d, projects: d }],
  ])("%j", (stored, expected) => {
    expect(parseSortOrders(stored)).toEqual(expected);
  });
});

describe("picker trees and meta lines", () => {
  it("filterTree drops mapped-out items and the folders they leave empty", () => {
    const tree = folder("F", [item("a")], [folder("Keep", [item("b")]), folder("Empty", [item("c")]), folder("Outer", [], [folder("Inner", [item("d")])])]);
    const out = filterTree(tree, (i) => (i.name === "c" ? null : i.name.toUpperCase()));
    expect(out.items).toEqual(["A"]);
    expect(out.folders.map((f) => [f.name, f.items, f.folders.map((x) => x.items)])).toEqual([
      ["Keep", ["B"], []],
      ["Outer", [], [["D"]]],
    ]);
  });

  it("names the format, or a take's sources, before the time", () => {
    const at = Date.UTC(2026, 2, 3, 14, 5);
    expect(mediaMeta({ kind: "take", path: "V/Demo" })).toBe("Screen + camera");
    expect(mediaMeta({ kind: "video", path: "V/a.webm", modifiedMs: at })).toMatch(/^WebM · .*2026/);
    expect(mediaMeta({ kind: "image", path: "V/a.JPG" })).toBe("JPEG");
    expect(mediaMeta({ kind: "audio", path: "V/a.m4a" })).toBe("M4A");
  });
});

describe("the sort plan", () => {
  const v = (path: string, kind: MediaItem["kind"] = "video"): MediaItem => ({ kind, path, name: path });
  const node = (path: string, items: MediaItem[] = [], folders: TreeNode[] = []): TreeNode => ({ path, name: path.split("/").pop()!, items, folders });
  it("moves a folder whole, splits mixed ones with a prune after, and leaves homes alone", () => {
    const root = node("Recordings", [v("Recordings/x.wav", "audio")], [
      node("Recordings/Video", [v("Recordings/Video/ok.webm")], [node("Recordings/Video/Trip", [v("Recordings/Video/Trip/s.m4a", "audio")])]),
      node("Recordings/Audio"),
      node("Recordings/Images", [], [node("Recordings/Images/Clash")]),
      node("Recordings/Empty"),
      node("Recordings/Clash", [v("Recordings/Clash/p.png", "image")]),
      node("Recordings/Mixed", [v("Recordings/Mixed/a.png", "image")], [node("Recordings/Mixed/Sub", [v("Recordings/Mixed/Sub/b.webm")])]),
    ]);
    expect(planSort(root)).toEqual([
      { move: "Recordings/Video/Trip/s.m4a", into: "Recordings/Audio/Trip" },
      { move: "Recordings/Empty", into: "Recordings/Video" },
      { move: "Recordings/Clash/p.png", into: "Recordings/Images/Clash" },
      { prune: "Recordings/Clash" },
      { move: "Recordings/Mixed/a.png", into: "Recordings/Images/Mixed" },
      { move: "Recordings/Mixed/Sub", into: "Recordings/Video/Mixed" },
      { prune: "Recordings/Mixed" },
      { move: "Recordings/x.wav", into: "Recordings/Audio" },
    ]);
  });
});
