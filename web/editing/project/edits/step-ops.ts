// Edit operations on the steps of the flow and how they connect.
import { t } from "../../../i18n/index";
import { exitOf, exitsOf, stepById } from "../items";
import { copy, own, setOwn, withoutKey, type AnyStep, type BranchStep, type Project } from "../model";
import { routeExit } from "../route";
import { refuse, stepToEdit } from "./context";
import type { Op } from "./item-ops";

export function defaultExit(step: AnyStep): string | undefined {
  switch (step.type) {
    case "branch":
      return "else";
    case "random":
      return "path 1";
    case "repeat":
      return "done";
    case "end":
      return undefined;
    default:
      return "next";
  }
}

const setExit = (step: AnyStep, outcome: string, to: string) => {
  const exits = { ...step.exits };
  setOwn(exits, outcome, to);
  step.exits = exits;
};
const dropExit = (step: AnyStep, outcome: string) => {
  step.exits = withoutKey(step.exits, outcome);
};

export function putNode(p: Project, op: Op): void {
  const node = copy(op["node"] as AnyStep);
  const index = p.flow.nodes.findIndex((step) => step.id === node.id);
  if (index >= 0) p.flow.nodes[index] = node;
  else p.flow.nodes.push(node);
}

function firstFreeExit(step: AnyStep): string {
  const taken = (name: string) => exitOf(step, name) !== undefined;
  if (step.type === "branch") {
    const branch = step as BranchStep;
    const cases = Array.isArray(branch.cases) ? branch.cases : [];
    const free = cases.find((c) => !taken(c.id));
    if (free) return free.id;
    if (!taken("else")) return "else";
    let n = cases.length + 1;
    while (cases.some((c) => c.id === `case ${n}`) || taken(`case ${n}`)) n++;
    const id = `case ${n}`;
    branch.cases = [...cases, { id, when: { op: ">=", args: [{ variable: "$score" }, { value: 1 }] } }];
    return id;
  }
  if (step.type === "random") {
    let n = exitsOf(step).length + 1;
    while (taken(`path ${n}`)) n++;
    return `path ${n}`;
  }
  if (step.type === "repeat") return !taken("again") ? "again" : "done";
  return "next";
}

export function addStep(p: Project, op: Op): void {
  const node = copy(op["node"] as AnyStep);
  node.exits ??= {};
  const bare = exitsOf(node).length === 0;
  const after = op["after"] as string | null | undefined;
  if (after === null || after === undefined) {
    const own = defaultExit(node);
    if (bare && own !== undefined && stepById(p, p.flow.start)) setExit(node, own, p.flow.start);
    p.flow.nodes.push(node);
    p.flow.start = node.id;
    return;
  }
  const from = stepToEdit(p, after);
  p.flow.nodes.push(node);
  let outcome = op["outcome"] as string | undefined;
  if (outcome === undefined || (outcome === "next" && from.type === "branch")) outcome = firstFreeExit(from);
  const previous = exitOf(from, outcome);
  const own = defaultExit(node);
  if (previous !== undefined && bare && own !== undefined) setExit(node, own, previous);
  setExit(from, outcome, node.id);
}

const leadsTo = (step: AnyStep, id: string) => exitsOf(step).some(([, target]) => target === id);

export function removeNode(p: Project, op: Op): void {
  const step = stepById(p, op["node"]);
  if (!step) return;
  if (p.flow.nodes.length <= 1) refuse(t("A project needs at least one step."));
  const next = exitOf(step, "next");
  const follower = next !== undefined && next !== step.id && stepById(p, next) ? next : undefined;
  p.flow.nodes = p.flow.nodes.filter((other) => other !== step);
  for (const other of p.flow.nodes) {
    for (const [outcome, target] of exitsOf(other)) {
      if (target !== step.id) continue;
      if (follower !== undefined) setExit(other, outcome, follower);
      else dropExit(other, outcome);
    }
  }
  if (p.flow.start === step.id) p.flow.start = follower ?? p.flow.nodes[0]!.id;
  for (const captions of p.captions) if (own(captions.byScene, step.id)) captions.byScene = withoutKey(captions.byScene, step.id);
  if (own(p.output.route, step.id) !== undefined) p.output.route = withoutKey(p.output.route, step.id);
  const leading = follower === undefined ? [] : p.flow.nodes.filter((other) => other.id !== follower && leadsTo(other, follower)).map((other) => other.id);
  for (const soundtrack of p.soundtracks) {
    if (soundtrack.startWith === step.id && follower !== undefined) soundtrack.startWith = follower;
    if (soundtrack.endWith.includes(step.id)) {
      const ends: string[] = [];
      for (const id of soundtrack.endWith) for (const replacement of id === step.id ? leading : [id]) if (!ends.includes(replacement)) ends.push(replacement);
      soundtrack.endWith = ends;
    }
  }
}

interface MovePair {
  first: AnyStep;
  second: AnyStep;
  firstExit: string;
}

/** The two steps "move-step" would swap, or undefined when it can't move that way. */
function movePair(p: Project, id: string, later: boolean): MovePair | undefined {
  const step = stepById(p, id);
  if (!step) return undefined;
  let pair: MovePair | undefined;
  if (later) {
    const outcome = routeExit(p, step);
    const target = outcome === undefined ? undefined : stepById(p, exitOf(step, outcome));
    if (outcome !== undefined && target) pair = { first: step, second: target, firstExit: outcome };
  } else {
    const leading = p.flow.nodes.filter((other) => leadsTo(other, step.id));
    const only = leading.length === 1 ? leading[0]! : undefined;
    const outcome = only && routeExit(p, only);
    if (only && outcome !== undefined && exitOf(only, outcome) === step.id) pair = { first: only, second: step, firstExit: outcome };
  }
  if (!pair) return undefined;
  const { first, second, firstExit } = pair;
  if (first === second) return undefined;
  for (const other of p.flow.nodes) {
    for (const [outcome, target] of exitsOf(other)) if (target === second.id && !(other === first && outcome === firstExit)) return undefined;
  }
  if (p.flow.start === second.id || second.type === "end" || leadsTo(second, first.id)) return undefined;
  return pair;
}

export function canMoveStep(p: Project, id: string): { earlier: boolean; later: boolean } {
  return { earlier: movePair(p, id, false) !== undefined, later: movePair(p, id, true) !== undefined };
}

export function moveStep(p: Project, op: Op): void {
  const later = !!op["later"];
  const pair = movePair(p, op["node"], later) ?? refuse(later ? t("That step can't move later.") : t("That step can't move earlier."));
  const { first, second, firstExit } = pair;
  for (const other of p.flow.nodes) {
    if (other === second) continue;
    for (const [outcome, target] of exitsOf(other)) if (target === first.id) setExit(other, outcome, second.id);
  }
  const secondExit = routeExit(p, second) ?? defaultExit(second);
  const secondTarget = secondExit === undefined ? undefined : exitOf(second, secondExit);
  if (secondExit !== undefined) setExit(second, secondExit, first.id);
  if (secondTarget !== undefined) setExit(first, firstExit, secondTarget);
  else dropExit(first, firstExit);
  if (p.flow.start === first.id) p.flow.start = second.id;
  const swap = (id: string) => (id === first.id ? second.id : id === second.id ? first.id : id);
  for (const soundtrack of p.soundtracks) {
    if (soundtrack.endWith.length === 1 && soundtrack.endWith[0] === soundtrack.startWith) continue;
    soundtrack.startWith = swap(soundtrack.startWith);
    soundtrack.endWith = soundtrack.endWith.map(swap);
  }
}

export function connect(p: Project, op: Op): void {
  const from = stepToEdit(p, op["from"]);
  const outcome = String(op["outcome"]);
  const to = op["to"] as string | null;
  if (to === null || to === undefined) {
    dropExit(from, outcome);
    if (own(p.output.route, from.id) === outcome) p.output.route = withoutKey(p.output.route, from.id);
    return;
  }
  stepToEdit(p, to);
  setExit(from, outcome, to);
}

export function setStart(p: Project, op: Op): void {
  p.flow.start = stepToEdit(p, op["node"]).id;
}

export function setRoute(p: Project, op: Op): void {
  const step = stepToEdit(p, op["node"]);
  const outcome = op["outcome"] as string | null;
  if (outcome === null || outcome === undefined) {
    p.output.route = withoutKey(p.output.route, step.id);
    return;
  }
  if (exitOf(step, outcome) === undefined) refuse(t("That exit isn't connected to anything."));
  const route = { ...p.output.route };
  setOwn(route, step.id, outcome);
  p.output.route = route;
}
