// Walks over every path a flow could take, without a state: what a step can
// lead to, what is reachable, and where background tracks run.
import { exitsOf, stepById } from "../items";
import type { AnyStep, BranchStep, Project, QuestionStep, Soundtrack } from "../model";
import { isKnownStep, takeExit } from "./engine";
import { evaluateAnswer, sampleResponses } from "./questions";

export function possibleExits(project: Project, step: AnyStep): { to: string[]; canEnd: boolean } {
  const lists: string[][] = [];
  if (!isKnownStep(step)) lists.push([]);
  else if (step.type === "end") return { to: [], canEnd: true };
  else if (step.type === "random") {
    const to = [...new Set(exitsOf(step).map(([, target]) => target))].filter((id) => stepById(project, id));
    return { to, canEnd: to.length === 0 };
  } else if (step.type === "interaction") {
    const question = step as QuestionStep;
    for (const response of sampleResponses(question.interaction)) lists.push(evaluateAnswer(question.interaction, response).outcomes);
    if (question.timeLimit) lists.push(evaluateAnswer(question.interaction, { kind: "timeout" }).outcomes);
  } else if (step.type === "branch") {
    for (const c of (step as BranchStep).cases ?? []) lists.push([c.id]);
    lists.push(["else"]);
  } else if (step.type === "repeat") lists.push(["again"], ["done"]);
  else lists.push([]);
  const to: string[] = [];
  let canEnd = false;
  for (const outcomes of lists) {
    const target = takeExit(step, outcomes);
    if (target !== undefined && stepById(project, target)) {
      if (!to.includes(target)) to.push(target);
    } else canEnd = true;
  }
  return { to, canEnd };
}

function walk(project: Project, from: string, stopAt: (step: AnyStep) => boolean): string[] {
  const seen = new Set<string>();
  const order: string[] = [];
  const stack = [from];
  while (stack.length) {
    const id = stack.pop()!;
    if (seen.has(id)) continue;
    const step = stepById(project, id);
    if (!step) continue;
    seen.add(id);
    order.push(id);
    if (stopAt(step)) continue;
    const { to } = possibleExits(project, step);
    for (let i = to.length - 1; i >= 0; i--) stack.push(to[i]!);
  }
  return order;
}

export const reachableSteps = (project: Project, from: string): string[] => walk(project, from, () => false);

export const soundtrackSpan = (project: Project, soundtrack: Soundtrack): string[] =>
  walk(project, soundtrack.startWith, (step) => soundtrack.endWith.includes(step.id));

/** The paths from the track's start to every step where the flow can end without passing one of its end steps. */
export function pathsToEnd(project: Project, soundtrack: Pick<Soundtrack, "startWith" | "endWith">): string[][] {
  if (!stepById(project, soundtrack.startWith)) return [];
  const parent = new Map<string, string | null>([[soundtrack.startWith, null]]);
  const queue = [soundtrack.startWith];
  const paths: string[][] = [];
  while (queue.length) {
    const id = queue.shift()!;
    const step = stepById(project, id)!;
    if (soundtrack.endWith.includes(id)) continue;
    const { to, canEnd } = possibleExits(project, step);
    if (canEnd) {
      const path: string[] = [];
      for (let at: string | null = id; at !== null; at = parent.get(at) ?? null) path.unshift(at);
      paths.push(path);
    }
    for (const next of to) {
      if (parent.has(next)) continue;
      parent.set(next, id);
      queue.push(next);
    }
  }
  return paths;
}

/** The last step of every path from `from` to where the flow can end. */
export function finalSteps(project: Project, from: string): string[] {
  return [...new Set(pathsToEnd(project, { startWith: from, endWith: [] }).map((path) => path[path.length - 1]!))];
}
