// The one path a rendered video follows through the steps.
import { evaluateAnswer, sampleResponse } from "./flow/questions";
import { exitOf, exitsOf, stepById } from "./items";
import { own, type AnyStep, type BranchStep, type Project, type QuestionStep } from "./model";

/** The outcome a rendered video takes out of a step, or undefined. */
export function routeExit(project: Project, step: AnyStep): string | undefined {
  const exits = exitsOf(step);
  if (exits.length === 0) return undefined;
  const connected = (outcome: string) => exitOf(step, outcome) !== undefined;
  const chosen = own(project.output?.route, step.id);
  if (chosen !== undefined && connected(chosen)) return chosen;
  if (step.type === "end") return undefined;
  if (step.type === "interaction") {
    const question = (step as QuestionStep).interaction;
    const outcomes = evaluateAnswer(question, sampleResponse(question, "correct")).outcomes;
    const hit = outcomes.find(connected);
    if (hit) return hit;
  }
  if (step.type === "repeat" && connected("done")) return "done";
  if (step.type === "branch") {
    const hit = ((step as BranchStep).cases ?? []).find((c) => connected(c.id));
    if (hit) return hit.id;
    if (connected("else")) return "else";
  }
  if (connected("next")) return "next";
  return exits[0]![0];
}

export interface VideoRoute {
  steps: AnyStep[];
  edges: { from: string; outcome: string; to: string }[];
  loopsAt: string | undefined;
}

export function videoRoute(project: Project): VideoRoute {
  const steps: AnyStep[] = [];
  const edges: VideoRoute["edges"] = [];
  const passed = new Set<string>();
  let id: string | undefined = project.flow.start;
  while (id !== undefined) {
    if (passed.has(id)) return { steps, edges, loopsAt: id };
    const step = stepById(project, id);
    if (!step) break;
    passed.add(id);
    steps.push(step);
    const outcome = routeExit(project, step);
    if (outcome === undefined) break;
    const to = exitOf(step, outcome)!;
    edges.push({ from: id, outcome, to });
    id = to;
  }
  return { steps, edges, loopsAt: undefined };
}
