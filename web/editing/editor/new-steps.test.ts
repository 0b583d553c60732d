import { describe, expect, it } from "vitest";
import { emptyScene, newProject, sceneForMedia } from "../project/create";
import { applyEdit } from "../project/edits/apply";
import type { QuestionStep, SceneStep } from "../project/model";
import { projectProblems } from "../project/problems";
import { chain, project, scene, track, videoAsset } from "../project/testing/fixtures";
import { outcomesOf } from "./graph-layout";
import { addSceneOp, newStep } from "./new-steps";

describe("adding a scene of media", () => {
  it("fills a new project's empty scene instead of adding a second step, taking the file's name", () => {
    const p = { ...newProject("Trip"), assets: [videoAsset("v", 10)] };
    const added = applyEdit(p, addSceneOp(p, sceneForMedia(p.assets[0]!, "beach"), {}));
    expect(added.flow.nodes).toHaveLength(1);
    expect(added.flow.nodes[0]).toMatchObject({ id: p.flow.start, name: "beach" });
    expect((added.flow.nodes[0] as SceneStep).timeline.video[0]!.items).toHaveLength(1);
  });

  it.each([
    ["after a scene with media", false, undefined],
    ["at a chosen exit, even of an empty scene", true, "next"],
  ])("adds a step of its own %s", (_name, empty, outcome) => {
    const first = empty ? scene("a", [track("V1")]) : scene("a", [track("V1", [{ asset: "v" }])]);
    const p = project([first], { assets: [videoAsset("v", 10)] });
    const added = applyEdit(p, addSceneOp(p, sceneForMedia(p.assets[0]!, "beach"), { step: "a", ...(outcome ? { outcome } : {}) }));
    expect(added.flow.nodes.map((s) => s.name)).toEqual(["a", "beach"]);
    expect(added.flow.nodes[0]!.exits["next"]).toBe(added.flow.nodes[1]!.id);
  });

  it("inserts a step between two so both joins hold", () => {
    const p = project(chain([scene("a"), scene("b")]));
    const quiz = newStep("multiple-choice");
    const added = applyEdit(p, { op: "add-step", node: quiz, after: "a", outcome: "next" });
    expect(added.flow.nodes.find((s) => s.id === "a")!.exits).toEqual({ next: quiz.id });
    // A question's own first exit is "next"-less: it reaches "b" only once connected.
    const between = emptyScene("between");
    const scened = applyEdit(p, { op: "add-step", node: between, after: "a", outcome: "next" });
    expect(scened.flow.nodes.find((s) => s.id === "a")!.exits).toEqual({ next: between.id });
    expect(scened.flow.nodes.find((s) => s.id === between.id)!.exits).toEqual({ next: "b" });
  });
});

describe("new question steps", () => {
  it("makes a quiz whose right and wrong exits the graph offers, and a path choice that isn't scored", () => {
    const quiz = newStep("multiple-choice");
    expect(outcomesOf(quiz).slice(-3)).toEqual(["correct", "incorrect", "answered"]);
    const path = newStep("path");
    expect(path).toMatchObject({ name: "Choice of path", backdrop: "hold", interaction: { scored: false } });
    expect(path.points).toBeUndefined();
    expect(quiz).toMatchObject({ points: 1, backdrop: "hold" });
  });

  it("sending right and wrong to two steps is a render-mode problem that making the project interactive clears", () => {
    const quiz = { ...(newStep("multiple-choice") as QuestionStep), id: "q", exits: { correct: "b", incorrect: "c" } };
    (quiz.interaction.choices ?? []).forEach((c, i) => (c.text = `Answer ${i}`));
    quiz.interaction.question = "Which?";
    const media = () => [track("V1", [{ asset: "v" }])];
    const p = project([...chain([scene("a", media()), quiz]), scene("b", media()), scene("c", media())], { assets: [videoAsset("v", 10)], output: { mode: "render", route: {} } });
    const before = projectProblems(p).filter((x) => x.ref === "q" && x.severity === "error");
    expect(before.length).toBeGreaterThan(0);
    const after = projectProblems(applyEdit(p, { op: "set-output", mode: "both" })).filter((x) => x.ref === "q" && x.severity === "error");
    expect(after).toEqual([]);
  });
});
