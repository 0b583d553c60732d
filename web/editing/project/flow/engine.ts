// The flow engine: a state goes in, a new state and the next thing to show come
// out. Pure, so the preview, the viewer pages and rendering one path share it.
import { t } from "../../../i18n/index";
import { exitOf, exitsOf, sceneLength, stepById } from "../items";
import { own, setOwn, type AnyStep, type BranchStep, type Project, type QuestionStep, type RandomStep, type RepeatStep, type SceneStep, type SetStep } from "../model";
import { evaluateExpression, FlowError, nextRandom, seedState, truth, type Value } from "./expressions";
import { evaluateAnswer, type Evaluation, type Response } from "./questions";

export { FlowError } from "./expressions";

export interface FlowState {
  at: string | null;
  vars: Record<string, Value>;
  score: number;
  counters: Record<string, number>;
  lastPick: Record<string, string>;
  answers: Record<string, { value: unknown; correct?: boolean }>;
  visited: string[];
  trail: string[];
  rng: number;
}

export type FlowStep =
  | { kind: "scene"; node: SceneStep; duration: number }
  | { kind: "interaction"; node: QuestionStep; interaction: QuestionStep["interaction"] }
  | { kind: "end" };

export type FlowEvent = { kind: "played" } | { kind: "outcome"; outcome: string } | { kind: "responded"; response: Response };

export const KNOWN_TYPES = ["scene", "interaction", "branch", "random", "set", "repeat", "end"];
export const isKnownStep = (step: AnyStep): boolean => KNOWN_TYPES.includes(step.type);

const MAX_STEPS = 10_000;

function copyState(state: FlowState): FlowState {
  const clone = <T>(record: Record<string, T>) => {
    const out: Record<string, T> = {};
    for (const [k, v] of Object.entries(record)) setOwn(out, k, v);
    return out;
  };
  return {
    ...state,
    vars: clone(state.vars),
    counters: clone(state.counters),
    lastPick: clone(state.lastPick),
    answers: clone(state.answers),
    visited: [...state.visited],
    trail: [...state.trail],
  };
}

function reader(project: Project, state: FlowState) {
  return {
    variable: (id: string) => (id === "$score" ? state.score : own(state.vars, id)),
    random: () => {
      const next = nextRandom(state.rng);
      state.rng = next.state;
      return next.value;
    },
  };
}

/** The target of the first outcome that has an exit, else of "next"; undefined ends the flow. */
export function takeExit(step: AnyStep, outcomes: readonly string[]): string | undefined {
  for (const outcome of outcomes) {
    const to = exitOf(step, outcome);
    if (to !== undefined) return to;
  }
  return exitOf(step, "next");
}

function weightedPick(candidates: string[], weights: Record<string, number> | undefined, random: () => number): string {
  const weight = (name: string) => Math.max(0, Number(own(weights, name) ?? 1) || 0);
  const total = candidates.reduce((sum, name) => sum + weight(name), 0);
  if (total <= 0) return candidates[0]!;
  let r = random() * total;
  for (const name of candidates) {
    r -= weight(name);
    if (r < 0) return name;
  }
  return candidates[candidates.length - 1]!;
}

/** Moves from `target` through the silent steps to the next scene, question or end (mutates `state`). */
function advanceFrom(project: Project, state: FlowState, target: string | undefined): FlowStep {
  const read = reader(project, state);
  for (let steps = 0; steps < MAX_STEPS; steps++) {
    if (target === undefined) {
      state.at = null;
      return { kind: "end" };
    }
    const step = stepById(project, target);
    if (!step) throw new FlowError(t("An exit leads to a step that doesn't exist."));
    state.trail.push(step.id);
    switch (step.type) {
      case "scene":
        state.at = step.id;
        state.visited.push(step.id);
        return { kind: "scene", node: step as SceneStep, duration: sceneLength(step as SceneStep) };
      case "interaction":
        state.at = step.id;
        state.visited.push(step.id);
        return { kind: "interaction", node: step as QuestionStep, interaction: (step as QuestionStep).interaction };
      case "end":
        state.at = null;
        return { kind: "end" };
      case "branch": {
        const branch = step as BranchStep;
        const hit = (Array.isArray(branch.cases) ? branch.cases : []).find((c) => truth(evaluateExpression(c.when, read)));
        target = takeExit(step, [hit ? hit.id : "else"]);
        break;
      }
      case "random": {
        const random = step as RandomStep;
        let candidates = exitsOf(step).map(([name]) => name);
        const last = own(state.lastPick, step.id);
        if (random.avoidRepeat && candidates.length > 1 && last !== undefined) candidates = candidates.filter((name) => name !== last);
        if (candidates.length === 0) {
          target = undefined;
          break;
        }
        const pick = weightedPick(candidates, random.weights, read.random);
        setOwn(state.lastPick, step.id, pick);
        target = exitOf(step, pick);
        break;
      }
      case "set":
        for (const assignment of (step as SetStep).assign ?? []) setOwn(state.vars, assignment.variable, evaluateExpression(assignment.value, read));
        target = takeExit(step, []);
        break;
      case "repeat": {
        const count = own(state.counters, step.id) ?? 0;
        if (count < (step as RepeatStep).times) {
          setOwn(state.counters, step.id, count + 1);
          target = takeExit(step, ["again"]);
        } else {
          setOwn(state.counters, step.id, 0);
          target = takeExit(step, ["done"]);
        }
        break;
      }
      default:
        target = takeExit(step, []);
    }
  }
  throw new FlowError(t("The steps loop without playing anything."));
}

export function startFlow(project: Project, seed = 1): { state: FlowState; step: FlowStep } {
  const vars: Record<string, Value> = {};
  for (const variable of project.flow.variables ?? []) setOwn(vars, variable.id, variable.initial);
  const state: FlowState = { at: null, vars, score: 0, counters: {}, lastPick: {}, answers: {}, visited: [], trail: [], rng: seedState(seed) };
  const step = advanceFrom(project, state, project.flow.start);
  return { state, step };
}

export function advanceFlow(project: Project, current: FlowState, event: FlowEvent): { state: FlowState; step: FlowStep; evaluation?: Evaluation } {
  const state = copyState(current);
  const step = stepById(project, state.at);
  if (!step || !isKnownStep(step)) throw new FlowError(t("The flow has ended."));
  if (step.type === "scene") {
    if (event.kind !== "played") throw new FlowError(t("This part is still playing."));
    return { state, step: advanceFrom(project, state, takeExit(step, [])) };
  }
  if (step.type !== "interaction") throw new FlowError(t("The flow isn't waiting here."));
  const question = step as QuestionStep;
  if (event.kind === "outcome") return { state, step: advanceFrom(project, state, takeExit(step, [event.outcome])) };
  if (event.kind !== "responded") throw new FlowError(t("This is waiting for an answer."));
  const evaluation = evaluateAnswer(question.interaction, event.response);
  if (evaluation.correct && typeof question.points === "number") state.score += question.points;
  if (question.saveTo) setOwn(state.vars, question.saveTo, evaluation.value as Value);
  setOwn(state.answers, step.id, evaluation.correct === undefined ? { value: evaluation.value } : { value: evaluation.value, correct: evaluation.correct });
  return { state, step: advanceFrom(project, state, takeExit(step, evaluation.outcomes)), evaluation };
}

