// The plan of a rendered video: the pieces it shows in order (scenes, and
// question cards of a fixed length), how each starts over the one before, and
// where the background tracks run.
import { t } from "../../i18n/index";
import { advanceFlow, startFlow, type FlowState, type FlowStep } from "./flow/engine";
import { isScorable, sampleResponse } from "./flow/questions";
import type { Fade, Overlap, Run, Visit } from "./flow/timeline";
import { isScene, sceneLength, stepById } from "./items";
import { own, type AnyStep, type Bake, type Project, type QuestionStep, type SceneStep, type SceneTransition } from "./model";
import { videoRoute } from "./route";

interface PieceBase {
  node: string;
  duration: number;
  fadeIn?: Fade;
  fadeOut?: Fade;
  overlapIn?: Overlap;
}

export type Piece = (PieceBase & { kind: "scene" }) | (PieceBase & { kind: "card"; interaction: QuestionStep["interaction"]; showAnswer: boolean });

export interface BackgroundSpan {
  soundtrack: string;
  start: number;
  end: number;
  waits: { start: number; end: number }[];
}

export interface BakePlan {
  pieces: Piece[];
  warnings: string[];
  duration: number;
  soundtracks: BackgroundSpan[];
}

const MAX_STEPS = 10_000;
const nameOf = (step: AnyStep | undefined, fallback: string) => (step?.name ? step.name : (step?.type ?? fallback));

export function bakePlan(project: Project, bake: Bake): BakePlan {
  const pieces: Piece[] = [];
  const warnings: string[] = [];
  /** Steps in the order the video passes them, each with the pieces it gave. */
  const recorded: { id: string; from: number; to: number }[] = [];

  const add = (piece: Piece) => {
    if (piece.duration > 0) pieces.push(piece);
  };
  const show = (step: AnyStep) => {
    const from = pieces.length;
    if (isScene(step)) add({ kind: "scene", node: step.id, duration: sceneLength(step) });
    else if (step.type === "interaction") {
      const q = step as QuestionStep;
      if ((q.baked ?? bake.interactions.mode) === "card") {
        const times = q.card ?? bake.interactions.card;
        add({ kind: "card", node: q.id, interaction: q.interaction, duration: times.question, showAnswer: false });
        if (times.answer !== undefined && isScorable(q.interaction)) {
          add({ kind: "card", node: q.id, interaction: q.interaction, duration: times.answer, showAnswer: true });
        }
      }
    }
    recorded.push({ id: step.id, from, to: pieces.length });
  };

  const path = bake.path;
  if (path.kind === "steps") {
    for (const id of path.nodes) {
      const step = stepById(project, id);
      if (!step) warnings.push(t("A step was deleted."));
      else if (isScene(step) || step.type === "interaction") show(step);
      else warnings.push(t('"{name}" has nothing to show.', [nameOf(step, id)]));
    }
  } else if (path.kind === "flow") {
    let { state, step } = startFlow(project, path.seed);
    let passed = 0;
    const visits = new Map<string, number>();
    const recordSilent = (s: FlowState, upTo: number) => {
      for (const id of s.trail.slice(passed, upTo)) recorded.push({ id, from: pieces.length, to: pieces.length });
      passed = upTo;
    };
    for (let n = 0; ; n++) {
      if (n >= MAX_STEPS) {
        warnings.push(t("Stopped because the steps never reached an end."));
        break;
      }
      recordSilent(state, Math.max(passed, state.trail.length - (step.kind === "end" ? 0 : 1)));
      if (step.kind === "end") break;
      const node = step.node;
      const count = (visits.get(node.id) ?? 0) + 1;
      visits.set(node.id, count);
      if (count > path.maxVisits) {
        warnings.push(t('Stopped at "{node?.name ?? at.node}", which repeated more than {path.maxVisits} times.', [node.name || node.id, path.maxVisits]));
        break;
      }
      show(node);
      passed = state.trail.length;
      let next: { state: FlowState; step: FlowStep };
      if (step.kind === "scene") next = advanceFlow(project, state, { kind: "played" });
      else {
        const outcome = own(path.outcomes, node.id);
        next =
          outcome !== undefined
            ? advanceFlow(project, state, { kind: "outcome", outcome })
            : advanceFlow(project, state, { kind: "responded", response: sampleResponse(step.interaction, path.answer) });
      }
      state = next.state;
      step = next.step;
    }
  } else {
    const route = videoRoute(project);
    for (const step of route.steps) show(step);
    if (route.loopsAt !== undefined) {
      const back = stepById(project, route.loopsAt);
      warnings.push(t('The steps marked Video loop back to "{back?.name ?? back?.type}", so the video stops there.', [nameOf(back, route.loopsAt)]));
    }
  }

  placeTransitions(project, pieces);
  const starts: number[] = [];
  let at = 0;
  for (const piece of pieces) {
    at -= piece.overlapIn?.duration ?? 0;
    starts.push(at);
    at += piece.duration;
  }
  const duration = at;
  return { pieces, warnings, duration, soundtracks: backgroundSpans(project, pieces, starts, recorded, duration) };
}

function sceneOf(project: Project, piece: Piece): SceneStep | undefined {
  if (piece.kind !== "scene") return undefined;
  const step = stepById(project, piece.node);
  return isScene(step) ? step : undefined;
}

function placeTransitions(project: Project, pieces: Piece[]): void {
  const fade = (transition: SceneTransition): Fade => ({ duration: transition.duration, color: transition.color ?? project.settings.background });
  for (let i = 1; i < pieces.length; i++) {
    const before = pieces[i - 1]!;
    const piece = pieces[i]!;
    const out = sceneOf(project, before)?.transitionOut;
    const into = sceneOf(project, piece)?.transitionIn;
    const chosen = into && into.kind !== "fade" ? into : out && out.kind !== "fade" ? out : undefined;
    if (chosen) {
      const length = Math.min(chosen.duration, before.duration, piece.duration);
      if (length > 0) piece.overlapIn = { kind: chosen.kind, duration: length };
    } else {
      if (out) before.fadeOut = fade(out);
      if (into) piece.fadeIn = fade(into);
    }
  }
  const first = pieces[0];
  const firstIn = first && sceneOf(project, first)?.transitionIn;
  if (first && firstIn) first.fadeIn = fade(firstIn);
  const last = pieces[pieces.length - 1];
  const lastOut = last && sceneOf(project, last)?.transitionOut;
  if (last && lastOut) last.fadeOut = fade(lastOut);
}

function backgroundSpans(
  project: Project,
  pieces: readonly Piece[],
  starts: readonly number[],
  recorded: readonly { id: string; from: number; to: number }[],
  duration: number,
): BackgroundSpan[] {
  const spanOf = (entry: { from: number; to: number }) => {
    if (entry.to > entry.from) return { start: starts[entry.from]!, end: starts[entry.to - 1]! + pieces[entry.to - 1]!.duration };
    const at = entry.from < pieces.length ? starts[entry.from]! : duration;
    return { start: at, end: at };
  };
  const cards = pieces.map((piece, i) => ({ piece, start: starts[i]!, end: starts[i]! + piece.duration })).filter(({ piece }) => piece.kind === "card");
  const spans: BackgroundSpan[] = [];
  const running = new Map<string, number>();
  const close = (soundtrack: string, end: number) => {
    const start = running.get(soundtrack)!;
    running.delete(soundtrack);
    if (end <= start) return;
    const waits = cards.filter((c) => c.start >= start && c.end <= end).map((c) => ({ start: c.start, end: c.end }));
    spans.push({ soundtrack, start, end, waits });
  };
  for (const entry of recorded) {
    const span = spanOf(entry);
    for (const track of project.soundtracks) {
      if (!running.has(track.id) && track.startWith === entry.id) running.set(track.id, span.start);
      if (running.has(track.id) && track.endWith.includes(entry.id)) close(track.id, span.end);
    }
  }
  for (const soundtrack of [...running.keys()]) close(soundtrack, duration);
  return spans.sort((a, b) => a.start - b.start);
}

/** A play-through shaped like the flow timeline, built from a plan, to preview a rendered video. */
export function planTimeline(plan: BakePlan): { visits: Visit[]; runs: Run[]; duration: number } {
  const visits: Visit[] = [];
  let at = 0;
  plan.pieces.forEach((piece, i) => {
    at -= piece.overlapIn?.duration ?? 0;
    const extra = { ...(piece.fadeIn ? { fadeIn: piece.fadeIn } : {}), ...(piece.fadeOut ? { fadeOut: piece.fadeOut } : {}), ...(piece.overlapIn ? { overlapIn: piece.overlapIn } : {}) };
    if (piece.kind === "card") visits.push({ kind: "card", key: String(i), node: piece.node, start: at, duration: piece.duration, showAnswer: piece.showAnswer, ...extra });
    else visits.push({ kind: "scene", key: String(i), node: piece.node, start: at, duration: piece.duration, ...extra });
    at += piece.duration;
  });
  const runs: Run[] = plan.soundtracks.map((span) => ({ soundtrack: span.soundtrack, start: span.start, end: span.end }));
  return { visits, runs, duration: plan.duration };
}

/** The length of a project for display and limits. */
export function projectDuration(project: Project): number {
  let total = 0;
  for (const step of project.flow.nodes) if (isScene(step)) total += sceneLength(step);
  const bake = project.bakes[0];
  if (project.output.mode === "dynamic" || !bake) return total;
  try {
    return Math.max(total, bakePlan(project, bake).duration);
  } catch {
    return total;
  }
}
