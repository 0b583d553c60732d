// The steps the add menu makes, and where a new scene of media goes: into an
// empty scene it is added after, else as a step of its own.
import { t } from "../../i18n/index";
import { baseName, stemOf } from "../../library/paths";
import { emptyScene } from "../project/create";
import type { EditOperation } from "../project/edits/apply";
import { exitOf, isScene, stepById } from "../project/items";
import { newId, type AnyStep, type Asset, type Project, type SceneStep, type Soundtrack, type Step } from "../project/model";
import { finalSteps } from "../project/flow/walks";

export type NewStepKind = "path" | "multiple-choice" | "fill-blank" | "prompt" | "branch" | "random" | "set" | "repeat" | "end";

const twoChoices = (firstRight: boolean) => [
  { id: newId(), text: "", correct: firstRight },
  { id: newId(), text: "", correct: false },
];

/** A new question or logic step, as the add menu makes it. */
export function newStep(kind: NewStepKind): Step {
  const id = newId();
  switch (kind) {
    case "path":
      return { id, type: "interaction", name: t("Choice of path"), exits: {}, backdrop: "hold", interaction: { kind: "multiple-choice", question: "", choices: twoChoices(false), multiple: false, scored: false } };
    case "multiple-choice":
      return { id, type: "interaction", exits: {}, backdrop: "hold", points: 1, interaction: { kind: "multiple-choice", question: "", choices: twoChoices(true), multiple: false, scored: true } };
    case "fill-blank":
      return { id, type: "interaction", exits: {}, backdrop: "hold", points: 1, interaction: { kind: "fill-blank", text: "", blanks: [] } };
    case "prompt":
      return { id, type: "interaction", exits: {}, backdrop: "hold", interaction: { kind: "prompt", text: "", button: t("Continue") } };
    case "branch":
      return { id, type: "branch", exits: {}, cases: [] };
    case "random":
      return { id, type: "random", exits: {}, avoidRepeat: true };
    case "set":
      return { id, type: "set", exits: {}, assign: [] };
    case "repeat":
      return { id, type: "repeat", exits: {}, times: 1 };
    case "end":
      return { id, type: "end", exits: {} };
  }
}

/** The last step of the "next" chain from the first step. */
export function lastOfChain(project: Project): AnyStep | undefined {
  let step = stepById(project, project.flow.start);
  const seen = new Set<string>();
  while (step && !seen.has(step.id)) {
    seen.add(step.id);
    const next = stepById(project, exitOf(step, "next"));
    if (!next) return step;
    step = next;
  }
  return step;
}

const isEmptyScene = (step: AnyStep | undefined): step is SceneStep =>
  isScene(step) && [...step.timeline.video, ...step.timeline.audio].every((track) => track.items.length === 0);

/**
 * The operation that brings a new scene into the project after a step: an empty scene it follows
 * takes the new timeline (and its name, when named like "Scene 2"), unless an exit was chosen.
 */
export function addSceneOp(project: Project, scene: SceneStep, after: { step?: string; outcome?: string; selected?: string | null }): EditOperation {
  const anchor = stepById(project, after.step) ?? stepById(project, after.selected) ?? lastOfChain(project);
  if (after.outcome === undefined && isEmptyScene(anchor)) {
    const named = /^Scene \d+$/.test(anchor.name ?? "") || (anchor.name ?? "") === "" || new RegExp(`^${t("Scene")} \\d+$`).test(anchor.name ?? "");
    return { op: "put-node", node: { ...anchor, timeline: scene.timeline, ...(named ? { name: scene.name } : {}) } };
  }
  return { op: "add-step", node: scene, after: anchor?.id ?? null, ...(after.outcome !== undefined ? { outcome: after.outcome } : {}) };
}

/** The id the scene has once added: an empty scene it filled keeps its own. */
export const addedStepId = (op: EditOperation): string => (op["node"] as AnyStep).id;

/** A scene named after a file, for scenes of one medium. */
export const fileStepName = (path: string): string => stemOf(baseName(path));

/** A background track of an asset with the defaults of a new one. */
export function newSoundtrack(project: Project, asset: Asset, startWith: string): Soundtrack {
  const sound = asset.kind !== "image" && asset.hasAudio !== false;
  const track: Soundtrack = {
    id: newId(),
    name: stemOf(asset.name),
    asset: asset.id,
    sourceIn: 0,
    startWith,
    endWith: finalSteps(project, startWith),
    loop: asset.kind !== "image",
    whileWaiting: "play",
  };
  if (asset.kind !== "audio") track.picture = { fit: "cover" };
  if (sound) Object.assign(track, { duck: 0.3, fadeIn: 1_000_000, fadeOut: 2_000_000 });
  return track;
}

export { emptyScene };
