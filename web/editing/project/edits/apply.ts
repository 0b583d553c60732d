// `applyEdit`: the one way a project changes. Each operation works on a deep
// copy and ends with the same clean-up; a refusal leaves the input untouched.
import { scenes } from "../items";
import { copy, type Project } from "../model";
import { EditError } from "./context";
import * as items from "./item-ops";
import type { Op } from "./item-ops";
import * as whole from "./project-ops";
import * as sceneOps from "./scene-ops";
import * as steps from "./step-ops";
import { cleanScene } from "./timeline-rules";

export { EditError } from "./context";
export type { Op as EditOperation } from "./item-ops";
export { canMoveStep } from "./step-ops";

const operations: Record<string, (p: Project, op: Op) => void> = {
  place: items.place,
  move: items.move,
  reorder: items.reorder,
  trim: items.trim,
  split: items.split,
  "split-all": items.splitAll,
  roll: items.roll,
  slip: items.slip,
  speed: items.speed,
  remove: items.remove,
  "close-gap": items.closeGap,
  update: items.update,
  transition: items.transition,
  "detach-audio": items.detachAudio,
  "insert-time": sceneOps.insertTimeOp,
  "remove-time": sceneOps.removeTimeOp,
  "update-scene": sceneOps.updateScene,
  "put-marker": sceneOps.putMarker,
  "remove-marker": sceneOps.removeMarker,
  "split-scene": sceneOps.splitScene,
  "add-track": sceneOps.addTrack,
  "update-track": sceneOps.updateTrack,
  "remove-track": sceneOps.removeTrack,
  "caption-text": sceneOps.captionText,
  "style-text": sceneOps.styleText,
  "put-node": steps.putNode,
  "add-step": steps.addStep,
  "remove-node": steps.removeNode,
  "move-step": steps.moveStep,
  connect: steps.connect,
  "set-start": steps.setStart,
  "set-route": steps.setRoute,
  "set-output": whole.setOutput,
  "set-shape": whole.setShape,
  "set-limit": whole.setLimit,
  "flow-options": whole.flowOptions,
  "put-asset": whole.putAsset,
  "media-changed": whole.mediaChanged,
  "media-checked": whole.mediaChecked,
  "asset-captions": whole.assetCaptionsOp,
  "caption-style": whole.captionStyle,
  "put-bake": whole.putBake,
  "put-soundtrack": whole.putSoundtrack,
  "remove-soundtrack": whole.removeSoundtrack,
};

/** The operation names, "batch" included. */
export const editOperations = [...Object.keys(operations), "batch"];

function run(p: Project, op: Op): void {
  if (op.op === "batch") {
    for (const inner of (Array.isArray(op["edits"]) ? op["edits"] : []) as Op[]) run(p, inner);
    return;
  }
  const operation = Object.prototype.hasOwnProperty.call(operations, op.op) ? operations[op.op] : undefined;
  if (!operation) throw new Error(`Unknown edit operation "${op.op}".`);
  operation(p, op);
  for (const scene of scenes(p)) cleanScene(scene);
}

/** The project changed by the operation, or an `EditError` with the sentence to show. */
export function applyEdit(project: Project, op: Op): Project {
  const next = copy(project);
  run(next, op);
  return next;
}

export const isEditError = (error: unknown): error is EditError => error instanceof EditError;
