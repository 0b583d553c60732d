// What is wrong with a project, as errors and warnings pointing at what they
// concern. The editor shows them beside the steps; export refuses on errors.
import { t } from "../../i18n/index";
import { projectDuration } from "./bake-plan";
import { transitionRoom } from "./edits/timeline-rules";
import { isKnownStep } from "./flow/engine";
import { expressionVariables } from "./flow/expressions";
import { isKnownQuestion, questionOutcomes, questionProblems } from "./flow/questions";
import { pathsToEnd, possibleExits, reachableSteps, soundtrackSpan } from "./flow/walks";
import { assetById, exitsOf, hasPicture, hasSound, isScene, itemEnd, MAX_SPEED, MIN_SPEED, sceneLength, sourceEnd, speedOf, stepById } from "./items";
import { outcomeLabel, stepLabels } from "./labels";
import type { AnyStep, BranchStep, Expression, Project, QuestionStep, RepeatStep, SetStep, Soundtrack } from "./model";
import { videoRoute } from "./route";
import { limitText } from "./tables";

export interface Problem {
  severity: "error" | "warning";
  message: string;
  ref?: string;
}

const SILENT_TYPES = ["branch", "random", "set"];

export function projectProblems(p: Project): Problem[] {
  const problems: Problem[] = [];
  const error = (message: string, ref?: string) => problems.push(ref === undefined ? { severity: "error", message } : { severity: "error", message, ref });
  const warning = (message: string, ref?: string) => problems.push(ref === undefined ? { severity: "warning", message } : { severity: "warning", message, ref });
  const labels = stepLabels(p.flow.nodes);
  const label = (id: string | undefined) => (id !== undefined && labels.get(id)) || t("a deleted step");
  const nodes = p.flow.nodes;

  // 1. Scenes.
  const itemIds = new Set<string>();
  for (const scene of nodes) {
    if (!isScene(scene)) continue;
    const name = label(scene.id);
    const length = sceneLength(scene);
    if (length === 0) warning(t('"{name}" is empty.', [name]), scene.id);
    for (const id of scene.changedMedia ?? []) {
      const asset = assetById(p, id);
      if (asset) {
        warning(
          t('"{asset.name}" was changed in the clip editor since it was added to "{name}". Check that its timings still line up, then mark it OK in the step\'s settings.', [asset.name, name]),
          scene.id,
        );
      }
    }
    if (length > 0 && [scene.transitionIn, scene.transitionOut].some((tr) => tr && tr.duration > length)) {
      warning(t('"{name}" has a transition longer than the scene.', [name]), scene.id);
    }
    for (const track of [...scene.timeline.video, ...scene.timeline.audio]) {
      let previousEnd = -Infinity;
      for (const item of track.items) {
        if (itemIds.has(item.id)) error(t('"{name}" has an item that\'s stored twice.', [name]), scene.id);
        itemIds.add(item.id);
        if (!(item.duration > 0)) error(t('An item in "{name}" has no length.', [name]), scene.id);
        if (item.start < previousEnd) error(t('Items overlap on {track.name} in "{name}".', [track.name, name]), scene.id);
        previousEnd = Math.max(previousEnd, itemEnd(item));
        if (item.kind === "title") continue;
        const asset = assetById(p, item.asset);
        if (!asset) {
          error(t('An item in "{name}" uses media that isn\'t in the project.', [name]), scene.id);
          continue;
        }
        const misuse =
          item.kind === "clip" ? asset.kind !== "video" : item.kind === "image" ? asset.kind !== "image" : !(asset.kind === "audio" || (asset.kind === "video" && hasSound(asset)));
        if (misuse) {
          const usedAs = item.kind === "clip" ? t("a clip") : item.kind === "image" ? t("an image") : t("audio");
          error(t('"{asset.name}" in "{name}" can\'t be used as {usedAs}.', [asset.name, name, usedAs]), scene.id);
        }
        if (item.kind === "clip" || item.kind === "sound") {
          if ((item.sourceIn ?? 0) < 0) error(t('An item in "{name}" starts before its media does.', [name]), scene.id);
          const speed = speedOf(item);
          if (!(item.kind === "clip" && speed === 0) && !(speed >= MIN_SPEED && speed <= MAX_SPEED)) {
            error(t('An item in "{name}" plays at a speed the app can\'t.', [name]), scene.id);
          }
          if (asset.duration !== undefined && sourceEnd(item) > asset.duration + 1000) {
            error(t('An item in "{name}" runs past the end of "{asset.name}".', [name, asset.name]), scene.id);
          }
        }
      }
      for (const transition of track.transitions) {
        const from = track.items.find((item) => item.id === transition.from);
        const to = track.items.find((item) => item.id === transition.to);
        if (!from || !to || itemEnd(from) !== to.start) {
          error(t('A transition in "{name}" isn\'t on a cut between two items.', [name]), scene.id);
        } else if (transition.duration > transitionRoom(p, track, from) + 1000) {
          error(t('A transition in "{name}" is longer than the media allows.', [name]), scene.id);
        }
      }
    }
  }

  // 2. The length limit.
  const limit = p.settings.limit;
  if (limit && projectDuration(p) > limit.seconds * 1_000_000) {
    warning(
      t("This video is longer than {limit.name} allows ({limitText(limit.seconds)}). Shorten it, or change the limit in Project settings.", [limit.name, limitText(limit.seconds)]),
    );
  }

  // 3. Caption tracks.
  for (const captions of p.captions) {
    const name = captions.label || captions.language;
    if (Object.keys(captions.byAsset).some((id) => !assetById(p, id))) warning(t("{label} captions belong to media that isn't in the project.", [name]), captions.id);
    if (Object.keys(captions.byScene).some((id) => !isScene(stepById(p, id)))) warning(t("{label} captions belong to a deleted scene.", [name]), captions.id);
    for (const cues of [...Object.values(captions.byAsset), ...Object.values(captions.byScene)]) {
      for (const cue of Array.isArray(cues) ? cues : []) if (!(cue.end > cue.start)) error(t("A {track.label} caption has no length.", [captions.label]), cue.id);
    }
  }

  // 4. Steps.
  const stepIds = new Set<string>();
  for (const step of nodes) {
    if (stepIds.has(step.id)) error(t('"{label}" is stored twice.', [label(step.id)]), step.id);
    stepIds.add(step.id);
  }
  if (!stepById(p, p.flow.start)) error(t("The first step is missing."));
  const variables = new Set((p.flow.variables ?? []).map((variable) => variable.id));
  const unknownVariable = (expression: Expression | undefined) => expressionVariables(expression).some((id) => id !== "$score" && !variables.has(id));
  for (const step of nodes) {
    const name = label(step.id);
    for (const [outcome, target] of exitsOf(step)) {
      if (!stepById(p, target)) error(t('"{label}" has an exit ({outcome}) to a deleted step.', [name, outcomeLabel(step, outcome)]), step.id);
    }
    if (!isKnownStep(step)) {
      warning(t('"{label}" was made by a newer version of the app, so it\'s skipped here.', [name]), step.id);
      continue;
    }
    switch (step.type) {
      case "interaction": {
        const q = step as QuestionStep;
        const question = q.interaction ?? { kind: "" };
        if (!isKnownQuestion(question)) warning(t('"{label}" is a kind of question this version of the app can\'t show.', [name]), step.id);
        for (const problem of questionProblems(question)) error(t('"{label}": ', [name]) + problem, step.id);
        const outcomes = questionOutcomes(question);
        for (const [outcome] of exitsOf(step)) {
          if (!outcomes.includes(outcome) && outcome !== "next") warning(t('"{label}" has an exit ({outcome}) that can\'t happen.', [name, outcomeLabel(step, outcome)]), step.id);
        }
        if (exitsOf(step).some(([outcome]) => outcome === "timeout") && !q.timeLimit) warning(t('"{label}" has a Time\'s up exit but no time limit.', [name]), step.id);
        if (q.saveTo !== undefined && !variables.has(q.saveTo)) error(t('"{label}" saves to a variable that doesn\'t exist.', [name]), step.id);
        if (q.backdrop && typeof q.backdrop === "object" && "image" in q.backdrop && !assetById(p, q.backdrop.image)) {
          error(t('"{label}" shows an image that isn\'t in the project.', [name]), step.id);
        }
        break;
      }
      case "branch": {
        const cases = (step as BranchStep).cases ?? [];
        if (cases.length === 0) warning(t('"{label}" has no cases yet, so it always takes the Otherwise exit.', [name]), step.id);
        if (cases.some((c) => unknownVariable(c.when))) error(t("A step uses a variable that doesn't exist."), step.id);
        break;
      }
      case "set": {
        const assign = (step as SetStep).assign ?? [];
        if (assign.length === 0) warning(t('"{label}" doesn\'t change anything yet.', [name]), step.id);
        if (assign.some((a) => !variables.has(a.variable))) error(t('"{label}" sets a variable that doesn\'t exist.', [name]), step.id);
        if (assign.some((a) => unknownVariable(a.value))) error(t("A step uses a variable that doesn't exist."), step.id);
        break;
      }
      case "random":
        if (exitsOf(step).length === 0) error(t('"{label}" has nowhere to go.', [name]), step.id);
        break;
      case "repeat": {
        const times = (step as RepeatStep).times;
        if (!(Number.isInteger(times) && times >= 1)) error(t('"{label}" needs to repeat a whole number of times.', [name]), step.id);
        if (exitsOf(step).every(([outcome]) => outcome !== "again")) warning(t('"{label}" has no Again exit, so it repeats nothing.', [name]), step.id);
        break;
      }
    }
  }
  const reachable = new Set(stepById(p, p.flow.start) ? reachableSteps(p, p.flow.start) : []);
  for (const step of nodes) if (!reachable.has(step.id)) warning(t('Nothing leads to "{label(node)}".', [label(step.id)]), step.id);
  for (const id of silentLoops(p)) error(t('"{label}" is in a loop that never plays anything.', [label(id)]), id);

  // 5. Output.
  const mode = p.output.mode;
  if (mode !== "dynamic") {
    for (const step of nodes) {
      const name = label(step.id);
      if (mode === "render" && step.type !== "scene" && step.type !== "end") {
        if (step.type === "interaction") {
          const targets = new Set(exitsOf(step).map(([, target]) => target));
          if (targets.size > 1) {
            error(
              t('"{label}" goes to different steps for different answers, but a rendered video can only follow one path. Connect all its answers to one step, or set Output to Both.', [name]),
              step.id,
            );
          }
        } else {
          error(t('"{label}" chooses the next step while the project plays, so a rendered video can\'t use it. Set Output to Interactive or Both, or remove the step.', [name]), step.id);
        }
      }
      if (step.type === "interaction") {
        const card = (step as QuestionStep).card;
        if (card && !(card.question > 0)) error(t('"{label}" has a question card with no length.', [name]), step.id);
      }
    }
    const route = videoRoute(p);
    if (route.loopsAt !== undefined) {
      const back = label(route.loopsAt);
      error(
        mode === "render"
          ? t('The steps loop back to "{name(route.loopsAt)}", so the video would never end.', [back])
          : t('The steps marked Video loop back to "{name(route.loopsAt)}", so the video would never end. At one of those steps, choose a different next step for the video.', [back]),
        route.loopsAt,
      );
    }
  }

  // 6. Background tracks.
  for (const soundtrack of p.soundtracks) soundtrackProblems(p, soundtrack, reachable, label, error, warning);

  // 7, 8. Export recipes.
  if (p.bakes.length === 0) warning(t("This project isn't set up to export a video."));
  for (const bake of p.bakes) {
    const path = bake.path;
    const named = path.kind === "flow" ? Object.keys(path.outcomes ?? {}) : path.kind === "steps" ? path.nodes : [];
    if (named.some((id) => !stepById(p, id))) warning(t('"{bake}" refers to a deleted step.', [bake.name]), bake.id);
    const embed = bake.captions?.embed;
    if (Array.isArray(embed) && embed.some((id) => !p.captions.some((captions) => captions.id === id))) {
      warning(t('"{bake}" includes deleted captions.', [bake.name]), bake.id);
    }
  }
  return problems;
}

export const backgroundName = (p: Project, soundtrack: Soundtrack): string =>
  soundtrack.name || assetById(p, soundtrack.asset)?.name || t("A background track");

function soundtrackProblems(
  p: Project,
  soundtrack: Soundtrack,
  reachable: ReadonlySet<string>,
  label: (id: string | undefined) => string,
  error: (message: string, ref?: string) => void,
  warning: (message: string, ref?: string) => void,
): void {
  const background = backgroundName(p, soundtrack);
  const asset = assetById(p, soundtrack.asset);
  if (!asset) error(t('"{background}" uses media that isn\'t in the project.', [background]), soundtrack.id);
  else {
    if (soundtrack.picture && !hasPicture(asset)) error(t('"{background}" uses "{asset}", which has no video.', [background, asset.name]), soundtrack.id);
    if (!soundtrack.picture && !hasSound(asset)) error(t('"{background}" uses "{asset}", which has no sound.', [background, asset.name]), soundtrack.id);
    if (asset.duration !== undefined && soundtrack.sourceIn >= asset.duration) {
      error(t('"{background}" starts after the end of "{asset}".', [background, asset.name]), soundtrack.id);
    }
  }
  if (!stepById(p, soundtrack.startWith)) {
    error(t('"{background}" starts at a deleted step.', [background]), soundtrack.id);
    return;
  }
  if (soundtrack.endWith.some((id) => !stepById(p, id))) warning(t('"{background}" ends after a deleted step.', [background]), soundtrack.id);
  const start = label(soundtrack.startWith);
  if (!reachable.has(soundtrack.startWith)) {
    warning(t('"{background}" never plays, because nothing leads to "{start}", where it starts.', [background, start]), soundtrack.id);
    return;
  }
  const fromStart = new Set(reachableSteps(p, soundtrack.startWith));
  for (const id of soundtrack.endWith) {
    if (stepById(p, id) && !fromStart.has(id)) {
      warning(
        t('"{background}" can\'t reach "{end}", where it\'s set to end, because that step comes before "{start}" or is on a different path.', [background, label(id), start]),
        soundtrack.id,
      );
    }
  }
  const paths = pathsToEnd(p, soundtrack);
  if (paths.length > 0) {
    const names = paths[0]!.map((id) => `"${label(id)}"`);
    const path = names.length > 3 ? `${names[0]} → … → ${names[names.length - 1]}` : names.join(" → ");
    const more = paths.length > 1 ? t(" (and {count} more paths)", [paths.length - 1]) : "";
    warning(t('"{background}" never ends on the path {path}{more}, so it plays until the project ends. Add a step on that path to Ends after.', [background, path, more]), soundtrack.id);
  }
}

/** Steps from which exits through silent steps only (branches, random, set, unknown) come back round. */
function silentLoops(p: Project): string[] {
  const silent = (step: AnyStep | undefined) => !!step && (SILENT_TYPES.includes(step.type) || !isKnownStep(step));
  const found: string[] = [];
  for (const step of p.flow.nodes) {
    if (!silent(step)) continue;
    const onPath = new Set<string>();
    const done = new Set<string>();
    let cycle = false;
    const visit = (id: string) => {
      if (cycle) return;
      if (onPath.has(id)) {
        cycle = true;
        return;
      }
      if (done.has(id)) return;
      const current = stepById(p, id);
      if (!silent(current)) return;
      onPath.add(id);
      for (const next of possibleExits(p, current!).to) visit(next);
      onPath.delete(id);
      done.add(id);
    };
    visit(step.id);
    if (cycle) found.push(step.id);
  }
  return found;
}

/** Warnings for shared links: background videos that keep playing while a question waits. */
export function sharedLinkWarnings(p: Project): Problem[] {
  const labels = stepLabels(p.flow.nodes);
  const warnings: Problem[] = [];
  for (const soundtrack of p.soundtracks) {
    const asset = assetById(p, soundtrack.asset);
    if (!soundtrack.picture || asset?.kind !== "video" || soundtrack.whileWaiting === "pause") continue;
    if (!stepById(p, soundtrack.startWith)) continue;
    const question = soundtrackSpan(p, soundtrack).find((id) => stepById(p, id)?.type === "interaction");
    if (question === undefined) continue;
    warnings.push({
      severity: "warning",
      message: t(
        'Shared links show "{background}" behind its steps as if every question is answered right away, so the video won\'t keep playing while "{label}" waits for an answer. Set the video to pause while a question waits.',
        [backgroundName(p, soundtrack), labels.get(question) ?? ""],
      ),
      ref: soundtrack.id,
    });
  }
  return warnings;
}
