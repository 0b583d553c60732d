import { describe, expect, it } from "vitest";
import type { AnyStep, Expression, Question, QuestionStep, RandomStep } from "../model";
import { chain, project, S, scene, track } from "../testing/fixtures";
import { advanceFlow, startFlow } from "./engine";
import { evaluateExpression, nextRandom } from "./expressions";
import { evaluateAnswer, normaliseAnswer, questionProblems } from "./questions";
import { FlowTimeline } from "./timeline";
import { finalSteps, pathsToEnd, possibleExits } from "./walks";

const single: Question = {
  kind: "multiple-choice",
  question: "Pick",
  choices: [
    { id: "A", text: "a", correct: true },
    { id: "B", text: "b", correct: false },
  ],
  scored: true,
};
const multi: Question = {
  kind: "multiple-choice",
  question: "Pick",
  multiple: true,
  scored: true,
  choices: ["A", "B", "C"].map((id) => ({ id, text: id, correct: id !== "B" })),
};
const blank = (caseSensitive = false): Question => ({ kind: "fill-blank", text: "Capital: [[1]]", blanks: [{ id: "1", accept: ["Paris"], caseSensitive }] });

describe("judging answers", () => {
  it.each([
    ["a right single pick", single, { kind: "multiple-choice", choices: ["A"] }, ["choice:A", "correct", "answered"], true, "A"],
    ["no pick", single, { kind: "multiple-choice", choices: [] }, ["incorrect", "answered"], false, ""],
    ["ids not among the choices", single, { kind: "multiple-choice", choices: ["Z"] }, ["incorrect", "answered"], false, ""],
    ["too many picks", multi, { kind: "multiple-choice", choices: ["A", "B", "C"] }, ["incorrect", "answered"], false, "A,B,C"],
    ["the right set", multi, { kind: "multiple-choice", choices: ["C", "A"] }, ["correct", "answered"], true, "C,A"],
    ["a blank with spacing and stops", blank(), { kind: "fill-blank", answers: { "1": " paris. " } }, ["correct", "answered"], true, " paris. "],
    ["a blank with !?", blank(), { kind: "fill-blank", answers: { "1": "Paris!?" } }, ["correct", "answered"], true, "Paris!?"],
    ["a case-sensitive blank", blank(true), { kind: "fill-blank", answers: { "1": "paris" } }, ["incorrect", "answered"], false, "paris"],
    ["a timeout on a scored question", single, { kind: "timeout" }, ["timeout", "incorrect"], false, ""],
    ["a timeout on a prompt", { kind: "prompt", text: "Go", button: "Continue" }, { kind: "timeout" }, ["timeout", "answered"], undefined, ""],
    ["an unknown kind", { kind: "drawing" }, { kind: "prompt" }, ["answered"], undefined, true],
  ] as const)("%s", (_case, question, response, outcomes, correct, value) => {
    const evaluation = evaluateAnswer(question as Question, response as never);
    expect(evaluation.outcomes).toEqual(outcomes);
    expect(evaluation.correct).toBe(correct);
    expect(evaluation.value).toEqual(value);
  });

  it("normalises typed answers", () => expect(normaliseAnswer("  Le   Mans;: ")).toBe("le mans"));

  it.each([
    [{ ...single, question: " ", choices: [{ id: "A", text: "a", correct: false }] }, ["The question is empty.", "Add at least two choices.", "No choice is marked right."]],
    [{ ...single, choices: [{ id: "A", text: "a", correct: true }, { id: "A", text: "b", correct: true }] }, ["Two of the choices are stored as one.", "Only one choice can be picked, but more than one is marked right."]],
    [{ kind: "fill-blank", text: "[[1]] and [[2]]", blanks: [{ id: "1", accept: [" "] }, { id: "3", accept: ["x"] }] }, ["Blank [[2]] has no answers set.", "Blank [[1]] has no answers set.", "Blank [[3]] isn't in the text."]],
    [{ kind: "fill-blank", text: "none", blanks: [] }, ["The text has no blanks (write them as [[1]], [[2]] and so on)."]],
    [{ kind: "prompt", text: "" }, ["The prompt has no text."]],
  ] as const)("finds a question's own problems %#", (question, problems) => {
    expect(questionProblems(question as unknown as Question)).toEqual(problems);
  });
});

describe("expressions", () => {
  const reader = { variable: (id: string) => ({ x: 5, $score: 2 })[id as "x"], random: () => 0.99 };
  const op = (name: string, ...args: (number | string | boolean)[]): Expression => ({ op: name, args: args.map((value) => ({ value })) });
  it.each([
    [op("+", 2, "3"), "23"],
    [op("+", 2, 3), 5],
    [op("-", "5", true), 4],
    [op("/", 1, 0), 0],
    [op("<", "b", "a"), false],
    [op("<", 2, 10), true],
    [op("==", 1, "1"), false],
    [op("and", 1, ""), false],
    [op("or", 0, "x"), true],
    [op("not", 0), true],
    [op("random", 1.2, 3), 3],
    [op("random", 5, 1), 5],
    [{ variable: "x" }, 5],
  ] as const)("%j gives %j", (expression, value) => expect(evaluateExpression(expression as Expression, reader)).toEqual(value));

  it.each([
    [{ variable: "nope" }, 'There\'s no variable "nope".'],
    [{ op: "-", args: [{ value: 1 }] }, '"-" is missing a value.'],
    [{ op: "pow", args: [] }, 'Unknown operation "pow".'],
  ])("fails on %j", (expression, message) => expect(() => evaluateExpression(expression as Expression, reader)).toThrow(message));

  it("gives the same numbers for seed 0 and seed 1", () => {
    expect(nextRandom(0 >>> 0 || 1)).toEqual(nextRandom(1));
    expect(nextRandom(1).value).toBeGreaterThanOrEqual(0);
  });
});

describe("the flow engine", () => {
  const s = (id: string, exits: Record<string, string> = {}) => scene(id, [track("V1", [{ duration: S }])], [], { exits });
  it("avoids repeating a random pick and repeats a loop its times, then again on the next visit", () => {
    const pick: RandomStep = { id: "r", type: "random", exits: { "path 1": "a", "path 2": "b" }, avoidRepeat: true };
    const p = project([pick, s("a", { next: "r" }), s("b", { next: "r" })]);
    let { state, step } = startFlow(p, 7);
    const seen: string[] = [];
    for (let i = 0; i < 6; i++) {
      seen.push((step as { node: AnyStep }).node.id);
      ({ state, step } = advanceFlow(p, state, { kind: "played" }));
    }
    for (let i = 1; i < seen.length; i++) expect(seen[i]).not.toBe(seen[i - 1]);
    const again = startFlow(p, 7);
    expect((again.step as { node: AnyStep }).node.id).toBe(seen[0]);
  });

  it("takes again twice, then done, and again the next time", () => {
    const p = project([s("a", { next: "rep" }), { id: "rep", type: "repeat", times: 2, exits: { again: "a", done: "b" } } as AnyStep, s("b", { next: "rep" })]);
    let { state, step } = startFlow(p);
    const order: string[] = [];
    for (let i = 0; i < 5; i++) {
      order.push((step as { node: AnyStep }).node.id);
      ({ state, step } = advanceFlow(p, state, { kind: "played" }));
    }
    expect(order).toEqual(["a", "a", "a", "b", "a"]);
  });

  it("fails on silent loops, missing steps and events out of turn", () => {
    const loop = project([{ id: "x", type: "branch", cases: [], exits: { else: "y" } } as AnyStep, { id: "y", type: "branch", cases: [], exits: { else: "x" } } as AnyStep]);
    expect(() => startFlow(loop)).toThrow("The steps loop without playing anything.");
    expect(() => startFlow(project([s("a", { next: "gone" })], { flow: { start: "gone", nodes: [s("a")], variables: [], viewer: { seek: "free", chapters: true } } }))).toThrow(
      "An exit leads to a step that doesn't exist.",
    );
    const p = project([s("a")]);
    const { state } = startFlow(p);
    expect(() => advanceFlow(p, state, { kind: "outcome", outcome: "next" })).toThrow("This part is still playing.");
  });

  it("scores, saves the value and ends when the answer's exits lead nowhere", () => {
    const question: QuestionStep = { id: "q", type: "interaction", exits: {}, interaction: single, points: 2, saveTo: "v" };
    const p = project([question]);
    p.flow.variables = [{ id: "v", name: "variable 1", initial: 0 }];
    const { state } = startFlow(p);
    const next = advanceFlow(p, state, { kind: "responded", response: { kind: "multiple-choice", choices: ["A"] } });
    expect(next.step).toEqual({ kind: "end" });
    expect(next.state).toMatchObject({ score: 2, vars: { v: "A" }, answers: { q: { value: "A", correct: true } } });
    expect(state.score).toBe(0);
  });

  it("keeps ids such as constructor out of the prototype", () => {
    const question: QuestionStep = { id: "constructor", type: "interaction", exits: {}, interaction: single, saveTo: "__proto__" };
    const p = project([question]);
    p.flow.variables = [];
    const { state } = startFlow(p);
    const next = advanceFlow(p, state, { kind: "responded", response: { kind: "multiple-choice", choices: ["A"] } });
    expect(Object.getPrototypeOf(next.state.vars)).toBe(Object.prototype);
    expect(Object.getOwnPropertyDescriptor(next.state.vars, "__proto__")?.value).toBe("A");
    expect(Object.getOwnPropertyDescriptor(next.state.answers, "constructor")?.value).toMatchObject({ value: "A" });
  });
});

describe("walks", () => {
  it("finds the exits a question can take and where a background track can end", () => {
    const question: QuestionStep = { id: "q", type: "interaction", exits: { correct: "b", incorrect: "c" }, interaction: single, timeLimit: 30 * S };
    const p = project(chain([scene("a"), question, scene("b"), scene("c")]));
    p.flow.nodes[0]!.exits = { next: "q" };
    p.flow.nodes[2]!.exits = {};
    expect(possibleExits(p, question)).toEqual({ to: ["b", "c"], canEnd: false });
    expect(pathsToEnd(p, { startWith: "a", endWith: ["c"] })).toEqual([["a", "q", "b"]]);
    expect(finalSteps(p, "a").sort()).toEqual(["b", "c"]);
  });
});

describe("the timeline of a play-through", () => {
  it("overlaps a 1 s dissolve with a 0.5 s scene by 0.5 s and fades an end", () => {
    const a = scene("a", [track("V1", [{ duration: 3 * S }])], [], { transitionOut: { kind: "dissolve", duration: S } });
    const b = scene("b", [track("V2", [{ duration: S / 2 }])], [], { transitionOut: { kind: "fade", duration: S / 4 } });
    const p = project(chain([a, b]));
    const timeline = new FlowTimeline(p, 1);
    timeline.extend(0);
    expect(timeline.visits).toEqual([
      { kind: "scene", key: "0", node: "a", start: 0, duration: 3 * S },
      { kind: "scene", key: "1", node: "b", start: 2.5 * S, duration: S / 2, overlapIn: { kind: "dissolve", duration: S / 2 }, fadeOut: { duration: S / 4, color: "#000000" } },
    ]);
    expect(timeline.duration).toBe(3 * S);
  });

  it("waits at a question, closes held background runs when it is answered, and goes on from there", () => {
    const question: QuestionStep = { id: "q", type: "interaction", exits: { answered: "b" }, interaction: { kind: "prompt", text: "Go" } };
    const p = project(chain([scene("a", [track("V1", [{ duration: 2 * S }])]), question, scene("b", [track("V1", [{ duration: S }])])]));
    p.flow.nodes[0]!.exits = { next: "q" };
    p.soundtracks = [{ id: "bg", asset: "m", sourceIn: 0, startWith: "a", endWith: ["q"], loop: true, whileWaiting: "play" }];
    const timeline = new FlowTimeline(p, 1);
    timeline.extend(0);
    expect(timeline.waiting).toBe("q");
    expect(timeline.runs).toEqual([{ soundtrack: "bg", start: 0, end: null }]);
    timeline.respond({ kind: "prompt" }, 5 * S);
    expect(timeline.runs[0]!.end).toBe(5 * S);
    timeline.extend(5 * S);
    expect(timeline.visits.map((v) => [v.node, v.start])).toEqual([
      ["a", 0],
      ["q", 2 * S],
      ["b", 5 * S],
    ]);
    expect(timeline.duration).toBe(6 * S);
  });

  it("ends with the loop sentence after 500 visits in one call", () => {
    const tiny = scene("a", [track("V1", [{ duration: 1 }])], [], { exits: { next: "a" } });
    const timeline = new FlowTimeline(project([tiny]), 1);
    timeline.extend(0);
    expect(timeline.error).toBe("The steps loop without playing anything.");
    expect(timeline.visits).toHaveLength(500);
  });
});
