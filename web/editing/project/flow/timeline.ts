// One play-through of a flow laid out on a time axis, planned a little at a
// time as it plays: visits of scenes and questions with their transitions,
// and the runs of the background tracks.
import { t as tr } from "../../../i18n/index";
import type { Project, SceneStep, SceneTransition } from "../model";
import { advanceFlow, FlowError, startFlow, type FlowState, type FlowStep } from "./engine";
import type { Response } from "./questions";

export interface Fade {
  duration: number;
  color: string;
}

export interface Overlap {
  kind: string;
  duration: number;
}

export type Visit =
  | { kind: "scene"; key: string; node: string; start: number; duration: number; fadeIn?: Fade; fadeOut?: Fade; overlapIn?: Overlap }
  | { kind: "question"; key: string; node: string; start: number; end: number | null; overlapIn?: Overlap }
  | { kind: "card"; key: string; node: string; start: number; duration: number; showAnswer: boolean; fadeIn?: Fade; fadeOut?: Fade; overlapIn?: Overlap };

export interface Run {
  soundtrack: string;
  start: number;
  end: number | null;
  fadeAfter?: boolean;
}

const AHEAD = 10_000_000;
const MAX_VISITS_PER_CALL = 500;

interface Due {
  at: number;
  step: FlowStep;
  overlapIn?: Overlap;
  fadeIn?: Fade;
}

const messageOf = (error: unknown): string => {
  if (error instanceof FlowError) return error.message;
  throw error;
};

export class FlowTimeline {
  readonly visits: Visit[] = [];
  readonly runs: Run[] = [];
  duration: number | null = null;
  waiting: string | null = null;
  error: string | null = null;
  score = 0;

  readonly #project: Project;
  #state: FlowState | undefined;
  #due: Due | null = null;
  #trailSeen = 0;
  #now = 0;
  /** Runs that close when the waiting question is answered. */
  #heldRuns: Run[] = [];

  constructor(project: Project, seed: number) {
    this.#project = project;
    try {
      const { state, step } = startFlow(project, seed);
      this.#state = state;
      const first: Due = { at: 0, step };
      if (step.kind === "scene" && step.node.transitionIn) first.fadeIn = this.#fade(step.node.transitionIn);
      this.#due = first;
    } catch (error) {
      this.#end(0, messageOf(error));
    }
  }

  #fade(transition: SceneTransition): Fade {
    return { duration: transition.duration, color: transition.color ?? this.#project.settings.background };
  }

  /** Plans visits up to 10 s ahead of `t`. */
  extend(t: number): void {
    this.#now = t;
    let made = 0;
    while (this.#due && this.#due.at <= t + AHEAD) {
      if (++made > MAX_VISITS_PER_CALL) {
        this.#end(this.#due.at, tr("The steps loop without playing anything."));
        return;
      }
      this.#make(this.#due);
    }
  }

  /** Answers the waiting question at `t`. */
  respond(response: Response, t: number): void {
    const last = this.visits[this.visits.length - 1];
    if (!this.#state || this.waiting === null || !last || last.kind !== "question" || last.node !== this.waiting || last.end !== null) return;
    this.#now = t;
    last.end = t;
    for (const run of this.#heldRuns) this.#close(run, t);
    this.#heldRuns = [];
    this.waiting = null;
    let next: { state: FlowState; step: FlowStep };
    try {
      next = advanceFlow(this.#project, this.#state, { kind: "responded", response });
    } catch (error) {
      this.#end(t, messageOf(error));
      return;
    }
    this.#state = next.state;
    this.score = next.state.score;
    const due: Due = { at: t, step: next.step };
    if (next.step.kind === "scene") {
      const into = next.step.node.transitionIn;
      if (into && into.kind !== "fade") {
        const length = Math.min(into.duration, next.step.duration);
        if (length > 0) due.overlapIn = { kind: into.kind, duration: length };
      } else if (into) due.fadeIn = this.#fade(into);
    }
    this.#due = due;
  }

  #make(due: Due): void {
    const state = this.#state!;
    const key = String(this.visits.length);
    const step = due.step;
    const passed = state.trail.slice(this.#trailSeen);
    this.#trailSeen = state.trail.length;
    this.#due = null;
    if (step.kind === "end") {
      this.#background(passed, due.at, null);
      this.#end(due.at, null);
      return;
    }
    if (step.kind === "interaction") {
      const visit: Visit = { kind: "question", key, node: step.node.id, start: due.at, end: null };
      if (due.overlapIn) visit.overlapIn = due.overlapIn;
      this.visits.push(visit);
      this.#background(passed, due.at, { question: step.node.id });
      this.waiting = step.node.id;
      return;
    }
    const scene = step.node;
    const visit: Extract<Visit, { kind: "scene" }> = { kind: "scene", key, node: scene.id, start: due.at, duration: step.duration };
    if (due.fadeIn) visit.fadeIn = due.fadeIn;
    if (due.overlapIn) visit.overlapIn = due.overlapIn;
    this.visits.push(visit);
    const end = due.at + step.duration;
    this.#background(passed, due.at, { scene: scene.id, end });
    let next: { state: FlowState; step: FlowStep };
    try {
      next = advanceFlow(this.#project, state, { kind: "played" });
    } catch (error) {
      this.#end(end, messageOf(error));
      return;
    }
    this.#state = next.state;
    this.score = next.state.score;
    const following = next.step;
    const nextScene: SceneStep | undefined = following.kind === "scene" ? following.node : undefined;
    let overlap: SceneTransition | undefined;
    if (following.kind !== "end") {
      if (nextScene?.transitionIn && nextScene.transitionIn.kind !== "fade") overlap = nextScene.transitionIn;
      else if (scene.transitionOut && scene.transitionOut.kind !== "fade") overlap = scene.transitionOut;
    }
    const nextDue: Due = { at: end, step: following };
    if (overlap) {
      const nextLength = following.kind === "scene" ? following.duration : Infinity;
      const length = Math.min(overlap.duration, step.duration, nextLength);
      if (length > 0) {
        nextDue.at = end - length;
        nextDue.overlapIn = { kind: overlap.kind, duration: length };
      }
    } else {
      if (scene.transitionOut) visit.fadeOut = this.#fade(scene.transitionOut);
      if (nextScene?.transitionIn) nextDue.fadeIn = this.#fade(nextScene.transitionIn);
    }
    this.#due = nextDue;
  }

  /** Starts and closes background runs for the steps passed on the way to a visit. */
  #background(passed: readonly string[], start: number, visit: { question: string } | { scene: string; end: number } | null): void {
    for (const id of passed) {
      for (const soundtrack of this.#project.soundtracks) {
        const open = this.runs.find((run) => run.soundtrack === soundtrack.id && run.end === null && !this.#heldRuns.includes(run));
        if (!open && soundtrack.startWith === id) this.runs.push({ soundtrack: soundtrack.id, start, end: null });
        const running = this.runs.find((run) => run.soundtrack === soundtrack.id && run.end === null && !this.#heldRuns.includes(run));
        if (running && soundtrack.endWith.includes(id)) {
          if (visit && "question" in visit && visit.question === id) this.#heldRuns.push(running);
          else if (visit && "scene" in visit && visit.scene === id) this.#close(running, visit.end);
          else this.#close(running, start);
        }
      }
    }
  }

  #close(run: Run, at: number): void {
    run.end = at;
    const soundtrack = this.#project.soundtracks.find((s) => s.id === run.soundtrack);
    if (soundtrack?.fadeOut && at - soundtrack.fadeOut < this.#now) run.fadeAfter = true;
  }

  #end(at: number, error: string | null): void {
    this.duration = at;
    this.#due = null;
    if (error !== null) this.error = error;
    for (const run of this.runs) if (run.end === null) this.#close(run, at);
    this.#heldRuns = [];
    const last = this.visits[this.visits.length - 1];
    if (last?.kind === "question" && last.end === null) last.end = at;
    this.waiting = null;
  }
}

