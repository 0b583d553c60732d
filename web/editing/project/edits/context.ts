// What every edit operation shares: its refusal, and look-ups that refuse
// with the operation's sentence when what they look for is missing or locked.
import { t } from "../../../i18n/index";
import { assetById, itemById, sceneById, stepById, trackById } from "../items";
import type { AnyStep, Item, Project, SceneStep, Track } from "../model";

/** An edit refused with the sentence to show; the project stays as it was. */
export class EditError extends Error {
  override name = "EditError";
}

export const refuse = (message: string): never => {
  throw new EditError(message);
};

export function sceneToEdit(p: Project, id: string): SceneStep {
  return sceneById(p, id) ?? refuse(t("That scene doesn't exist."));
}

export function stepToEdit(p: Project, id: string): AnyStep {
  return stepById(p, id) ?? refuse(t("That step doesn't exist."));
}

export function trackToEdit(p: Project, id: string): { scene: SceneStep; track: Track } {
  const found = trackById(p, id) ?? refuse(t("That track doesn't exist."));
  if (found.track.locked) refuse(t("{track.name} is locked.", [found.track.name]));
  return found;
}

export function itemToEdit(p: Project, id: string): { scene: SceneStep; track: Track; item: Item } {
  const found = itemById(p, id) ?? refuse(t("That item doesn't exist."));
  if (found.track.locked) refuse(t("{track.name} is locked.", [found.track.name]));
  return found;
}

/** Refuses an item that can't go on the track. */
export function checkPlacing(p: Project, scene: SceneStep, track: Track, item: Item): void {
  const onVideo = scene.timeline.video.includes(track);
  if (item.kind === "sound" && onVideo) refuse(t("Audio goes on audio tracks."));
  if (item.kind !== "sound" && !onVideo) refuse(t("Video and images go on video tracks."));
  if ((item.kind === "clip" || item.kind === "sound" || item.kind === "image") && !assetById(p, item.asset)) refuse(t("That media isn't in the project."));
  if (!(item.duration > 0)) refuse(t("An item needs a length."));
}
