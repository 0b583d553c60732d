import { describe, expect, it } from "vitest";
import { bakePlan, projectDuration } from "./bake-plan";
import type { AnyStep, QuestionStep } from "./model";
import { projectProblems, sharedLinkWarnings } from "./problems";
import { project, S, scene, track, videoAsset } from "./testing/fixtures";

const question = (id: string, exits: Record<string, string>, extra: Partial<QuestionStep> = {}): QuestionStep => ({
  id,
  type: "interaction",
  name: id,
  exits,
  interaction: { kind: "multiple-choice", question: "?", choices: [{ id: "A", text: "a", correct: true }, { id: "B", text: "b", correct: false }], scored: true },
  ...extra,
});

const messages = (nodes: AnyStep[], extra: Parameters<typeof project>[1] = {}) => projectProblems(project(nodes, extra)).map((p) => `${p.severity}: ${p.message}`);

describe("project problems", () => {
  it("words the scene checks in order", () => {
    const s = scene("Intro", [track("V1", [{ id: "x", start: 0, duration: 2 * S, asset: "v" }, { id: "x", start: S, duration: 0, asset: "gone" }])], [], {
      transitionIn: { kind: "fade", duration: 5 * S },
      changedMedia: ["v"],
    });
    expect(messages([s], { assets: [videoAsset("v")] })).toEqual([
      'warning: "v.mp4" was changed in the clip editor since it was added to "Intro". Check that its timings still line up, then mark it OK in the step\'s settings.',
      'warning: "Intro" has a transition longer than the scene.',
      'error: "Intro" has an item that\'s stored twice.',
      'error: An item in "Intro" has no length.',
      'error: Items overlap on V1 in "Intro".',
      'error: An item in "Intro" uses media that isn\'t in the project.',
    ]);
  });

  it("reports a branch in a rendered video, loops that play nothing and unreachable steps", () => {
    const branchA: AnyStep = { id: "b1", type: "branch", name: "Left", cases: [], exits: { else: "b2" } };
    const branchB: AnyStep = { id: "b2", type: "branch", name: "Right", cases: [], exits: { else: "b1" } };
    const out = projectProblems(project([scene("s", [track("V1", [{ start: 0, duration: S, asset: "v" }])]), branchA, branchB], { assets: [videoAsset("v")], output: { mode: "render", route: {} } }));
    expect(out.filter((p) => p.ref === "b1").map((p) => p.message)).toEqual([
      '"Left" has no cases yet, so it always takes the Otherwise exit.',
      'Nothing leads to "Left".',
      '"Left" is in a loop that never plays anything.',
      '"Left" chooses the next step while the project plays, so a rendered video can\'t use it. Set Output to Interactive or Both, or remove the step.',
    ]);
  });

  it("checks a question's exits, variables and the video route's loop", () => {
    const s = scene("s", [track("V1", [{ start: 0, duration: S, asset: "v" }])], [], { exits: { next: "q" } });
    const q = question("q", { timeout: "s", "choice:Z": "s", correct: "s" }, { saveTo: "nope" });
    const out = messages([s, q], { assets: [videoAsset("v")] });
    expect(out).toEqual([
      'warning: "q" has an exit (a choice that\'s gone) that can\'t happen.',
      'warning: "q" has a Time\'s up exit but no time limit.',
      'error: "q" saves to a variable that doesn\'t exist.',
      'error: The steps marked Video loop back to "s", so the video would never end. At one of those steps, choose a different next step for the video.',
    ]);
  });

  it("checks a background track that starts where nothing leads, without checking its ends", () => {
    const p = project([scene("a", [track("V1", [{ start: 0, duration: S, asset: "v" }])]), scene("lonely", [track("V1", [{ start: 0, duration: S, asset: "v" }])])], {
      assets: [videoAsset("v")],
      soundtracks: [{ id: "bg", asset: "v", sourceIn: 0, startWith: "lonely", endWith: ["gone"], loop: true, whileWaiting: "play", picture: { fit: "cover" } }],
    });
    expect(projectProblems(p).filter((x) => x.ref === "bg").map((x) => x.message)).toEqual([
      '"v.mp4" ends after a deleted step.',
      '"v.mp4" never plays, because nothing leads to "lonely", where it starts.',
    ]);
  });

  it("warns of a background path that never ends, and of shared links behind questions", () => {
    const a = scene("a", [track("V1", [{ start: 0, duration: S, asset: "v" }])], [], { exits: { next: "q" } });
    const q = question("q", { correct: "b", incorrect: "c" });
    const p = project([a, q, scene("b", [track("V1", [{ start: 0, duration: S, asset: "v" }])]), scene("c", [track("V1", [{ start: 0, duration: S, asset: "v" }])])], {
      assets: [videoAsset("v")],
      output: { mode: "dynamic", route: {} },
      soundtracks: [{ id: "bg", name: "Sea", asset: "v", sourceIn: 0, startWith: "a", endWith: ["b"], loop: true, whileWaiting: "play", picture: { fit: "cover" } }],
    });
    expect(projectProblems(p).filter((x) => x.ref === "bg").map((x) => x.message)).toEqual([
      '"Sea" never ends on the path "a" → "q" → "c", so it plays until the project ends. Add a step on that path to Ends after.',
    ]);
    expect(sharedLinkWarnings(p).map((w) => w.message)).toEqual([
      'Shared links show "Sea" behind its steps as if every question is answered right away, so the video won\'t keep playing while "q" waits for an answer. Set the video to pause while a question waits.',
    ]);
  });

  it("warns when the video is longer than its limit", () => {
    const p = project([scene("a", [track("V1", [{ start: 0, duration: 70 * S, asset: "v" }])])], { assets: [videoAsset("v", 100)] });
    p.settings.limit = { seconds: 60, name: "a one-minute video" };
    expect(projectProblems(p).map((x) => x.message)).toEqual(["This video is longer than a one-minute video allows (1 minute). Shorten it, or change the limit in Project settings."]);
  });
});

describe("planning a rendered video", () => {
  it("shows questions as cards with an answer card when scorable, overlapping and fading scenes", () => {
    const a = scene("a", [track("V1", [{ start: 0, duration: 4 * S, asset: "v" }])], [], { exits: { next: "q" }, transitionIn: { kind: "dissolve", duration: S } });
    const q = question("q", { correct: "b" });
    const b = scene("b", [track("V1", [{ start: 0, duration: 3 * S, asset: "v" }])], [], { transitionIn: { kind: "wipe-left", duration: S } });
    const p = project([a, q, b], { assets: [videoAsset("v")] });
    p.soundtracks = [{ id: "bg", asset: "v", sourceIn: 0, startWith: "a", endWith: ["b"], loop: true, whileWaiting: "pause" }];
    const plan = bakePlan(p, p.bakes[0]!);
    expect(plan.pieces.map((piece) => [piece.kind, piece.node, piece.duration / S, piece.overlapIn?.duration, piece.fadeIn?.duration])).toEqual([
      ["scene", "a", 4, undefined, S],
      ["card", "q", 5, undefined, undefined],
      ["card", "q", 4, undefined, undefined],
      ["scene", "b", 3, S, undefined],
    ]);
    expect(plan.duration).toBe(15 * S);
    expect(plan.soundtracks).toEqual([{ soundtrack: "bg", start: 0, end: 15 * S, waits: [{ start: 4 * S, end: 9 * S }, { start: 9 * S, end: 13 * S }] }]);
    expect(projectDuration(p)).toBe(15 * S);
  });

  it("warns of a looping route and of steps with nothing to show", () => {
    const p = project([scene("a", [track("V1", [{ start: 0, duration: S, asset: "v" }])], [], { exits: { next: "a" } }), { id: "e", type: "end", exits: {} }], { assets: [videoAsset("v")] });
    expect(bakePlan(p, p.bakes[0]!).warnings).toEqual(['The steps marked Video loop back to "a", so the video stops there.']);
    const steps = { ...p.bakes[0]!, path: { kind: "steps" as const, nodes: ["a", "e", "gone"] } };
    expect(bakePlan(p, steps).warnings).toEqual(['"end" has nothing to show.', "A step was deleted."]);
  });

  it("follows a flow path by its chosen outcomes and stops a step that repeats too often", () => {
    const a = scene("a", [track("V1", [{ start: 0, duration: S, asset: "v" }])], [], { exits: { next: "q" } });
    const q = question("q", { correct: "a", incorrect: "b" });
    const p = project([a, q, scene("b", [track("V1", [{ start: 0, duration: 2 * S, asset: "v" }])])], { assets: [videoAsset("v")] });
    const bake = { ...p.bakes[0]!, interactions: { mode: "skip" as const, card: { question: S } }, path: { kind: "flow" as const, seed: 1, outcomes: { q: "incorrect" }, answer: "correct" as const, maxVisits: 2 } };
    expect(bakePlan(p, bake).pieces.map((piece) => piece.node)).toEqual(["a", "b"]);
    const looping = { ...bake, path: { ...bake.path, outcomes: {} } };
    const plan = bakePlan(p, looping);
    expect(plan.warnings).toEqual(['Stopped at "a", which repeated more than 2 times.']);
    expect(plan.pieces.map((piece) => piece.node)).toEqual(["a", "a"]);
  });
});
