import { describe, expect, it } from "vitest";
import { chain, project, S, scene, track, videoAsset } from "../../editing/project/testing/fixtures";
import type { QuestionStep } from "../../editing/project/model";
import { sentResponse } from "./project-page";
import { playableProject, pointsText, projectChapters, sectionSize, tidyName, type ProjectManifest } from "./playable-project";

const sizes = [
  { width: 1280, height: 720, key: "a-720" },
  { width: 640, height: 360, key: "a-360" },
];

describe("what a viewer's screen plays", () => {
  it.each([
    [sizes, 720, "a-720"],
    [sizes, 360, "a-360"],
    // Nothing fits: the smallest rather than nothing.
    [sizes, 240, "a-360"],
    // Portrait: the short side is the width.
    [[{ width: 720, height: 1280, key: "p-720" }, { width: 360, height: 640, key: "p-360" }], 360, "p-360"],
    [[{ width: 1280, height: 720, key: "" }, { width: 0, height: 360, key: "bad" }], 720, "" as string | undefined],
  ])("sizes %j at %i play %s", (list, target, key) => {
    expect(sectionSize(list, target)?.key).toBe(key);
  });

  it("turns each scene into its section, keeps a scene without one as its length of nothing, and regroups captions by scene", () => {
    const a = scene("a", [track("V", [{ asset: "rec", duration: 3 * S }])], [], { chapter: true });
    const b = scene("b", [track("V", [{ asset: "rec", sourceIn: 2 * S, duration: 2 * S }])]);
    const p = project(chain([a, b]), {
      assets: [videoAsset("rec", 10)],
      captions: [{ id: "en", language: "en", label: "English", byAsset: { rec: [{ id: "c", start: 2 * S, end: 3 * S, text: "Two" }] }, byScene: {} }],
    });
    const manifest = { version: 1, kind: "project", project: p, assets: {}, sections: { a: { duration: 3 * S, hasAudio: true, audible: ["rec"], sizes } } } as ProjectManifest;
    const playable = playableProject(manifest, 360);
    const [pa, pb] = playable.project.flow.nodes as typeof a[];
    expect(pa!.timeline.video[0]!.items).toMatchObject([{ kind: "clip", asset: "section:a", start: 0, duration: 3 * S }]);
    expect(playable.keys.get("section:a")).toBe("a-360");
    expect(pb!.timeline.video[0]!.items).toMatchObject([{ kind: "title", text: "", duration: 2 * S }]);
    expect(playable.project.assets.map((x) => x.id)).toEqual(["section:a"]);
    expect(playable.audible.get("a")).toEqual([{ start: 0, end: 3 * S }]);
    // The cue at 2–3 s of the recording: 2 s into scene a, and at the start of scene b.
    const captions = playable.project.captions[0]!;
    expect([captions.byAsset, captions.byScene["a"]?.map((c) => [c.start, c.end]), captions.byScene["b"]?.map((c) => [c.start, c.end])]).toEqual([{}, [[2 * S, 3 * S]], [[0, S]]]);
  });

  it("lists chapters breadth-first from the start, named or numbered, and none when the owner turns them off", () => {
    const q: QuestionStep = { id: "q", type: "interaction", exits: { correct: "deep", incorrect: "near" }, interaction: { kind: "multiple-choice", scored: true, choices: [{ id: "a", text: "A", correct: true }, { id: "b", text: "B", correct: false }] } };
    const start = scene("start", undefined, undefined, { chapter: true, exits: { next: "q" }, name: "" });
    const near = scene("near", undefined, undefined, { chapter: true, exits: { next: "deep" } });
    const deep = scene("deep", undefined, undefined, { chapter: true, exits: { next: "after" } });
    const after = scene("after", undefined, undefined, { chapter: true });
    const unmarked = scene("unmarked");
    const p = project([start, deep, after, unmarked, q, near]);
    expect(projectChapters(p)).toEqual([
      { node: "start", title: "Chapter 1" },
      { node: "deep", title: "deep" },
      { node: "near", title: "near" },
      { node: "after", title: "after" },
    ]);
    expect(projectChapters({ ...p, flow: { ...p.flow, viewer: { ...p.flow.viewer, chapters: false } } })).toEqual([]);
  });

  it.each([
    ["  Bo \n  Smith\t", "Bo Smith"],
    ["x".repeat(79) + " y", "x".repeat(79)],
    ["   ", ""],
  ])("keeps the name %j as %j", (name, kept) => {
    expect(tidyName(name)).toBe(kept);
  });

  it("says points with their number and cuts typed answers at 300 characters", () => {
    expect([pointsText(1), pointsText(0), pointsText(3)]).toEqual(["Your score: 1 point", "Your score: 0 points", "Your score: 3 points"]);
    expect(sentResponse({ kind: "fill-blank", answers: { a: "y".repeat(400), b: "Paris" } })).toEqual({ kind: "fill-blank", answers: { a: "y".repeat(300), b: "Paris" } });
    expect(sentResponse({ kind: "multiple-choice", choices: ["a"] })).toEqual({ kind: "multiple-choice", choices: ["a"] });
  });
});
