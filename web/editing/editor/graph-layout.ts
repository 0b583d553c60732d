// Where the step graph draws each step: columns by how many steps lie between
// it and the first step, rows in the order steps are reached; steps nothing
// reaches go in a last column.
import { exitOf, exitsOf, stepById } from "../project/items";
import { questionOutcomes } from "../project/flow/questions";
import type { AnyStep, BranchStep, Project, QuestionStep } from "../project/model";

/** The exits a step offers handles for, in the order the graph shows them. */
export function outcomesOf(step: AnyStep): string[] {
  const connected = exitsOf(step).map(([outcome]) => outcome);
  let offered: string[];
  switch (step.type) {
    case "end":
      return [];
    case "interaction":
      offered = questionOutcomes((step as QuestionStep).interaction).filter((o) => o !== "timeout" || (step as QuestionStep).timeLimit);
      break;
    case "branch":
      offered = [...((step as BranchStep).cases ?? []).map((c) => c.id), "else"];
      break;
    case "random": {
      const paths = connected.filter((o) => o.startsWith("path "));
      let n = 1;
      while (paths.includes(`path ${n}`)) n++;
      offered = [...paths, `path ${n}`];
      break;
    }
    case "repeat":
      offered = ["again", "done"];
      break;
    default:
      offered = ["next"];
  }
  return [...offered, ...connected.filter((o) => !offered.includes(o))];
}

export interface NodePlace {
  id: string;
  column: number;
  row: number;
}

export function layoutSteps(project: Project): Map<string, NodePlace> {
  const out = new Map<string, NodePlace>();
  const rows: number[] = [];
  const put = (id: string, column: number) => {
    const row = rows[column] ?? 0;
    rows[column] = row + 1;
    out.set(id, { id, column, row });
  };
  const queue: [string, number][] = stepById(project, project.flow.start) ? [[project.flow.start, 0]] : [];
  while (queue.length) {
    const [id, column] = queue.shift()!;
    if (out.has(id)) continue;
    const step = stepById(project, id);
    if (!step) continue;
    put(id, column);
    for (const outcome of outcomesOf(step)) {
      const to = exitOf(step, outcome);
      if (to !== undefined && !out.has(to)) queue.push([to, column + 1]);
    }
  }
  const last = Math.max(0, ...[...out.values()].map((p) => p.column + 1));
  for (const step of project.flow.nodes) if (!out.has(step.id)) put(step.id, last);
  return out;
}
