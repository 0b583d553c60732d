// What the Publish panel's "Video file" section shows of the project's first export recipe: the
// sizes on offer in the project's shape, the questions' summary, and which exported files belong
// to the project.
import { exportFileName } from "../../editing/export/export-project";
import { defaultBake } from "../../editing/project/create";
import { US, type Bake, type Project } from "../../editing/project/model";
import { bakeSizeFor, shapeOf } from "../../editing/project/shapes";
import { t } from "../../i18n/index";
import type { LibraryEntry } from "../../library/backend";
import { EXPORTED } from "../../library/paths";
import { EXPORTS } from "../../editing/exports/exports";

export const SIZES = [2160, 1440, 1080, 720, 480] as const;
export const FRAME_RATES = [24, 25, 30, 60] as const;
/** Where exported videos of a project can be. */
export const EXPORT_FOLDERS = [EXPORTED, EXPORTS] as const;

/** The recipe the section edits: the project's first, or the default one until it has one. */
export const firstBake = (project: Project): Bake => project.bakes[0] ?? defaultBake(project.settings);

export interface SizeChoice {
  short: number;
  width: number;
  height: number;
  label: string;
}

/** A size of the list in the project's shape; shapes other than wide also show the pixels. */
export function sizeChoice(frame: { width: number; height: number }, short: number): SizeChoice {
  const { width, height } = bakeSizeFor(frame, { width: short, height: short });
  const wide = shapeOf(frame)?.id === "wide";
  return { short, width, height, label: wide ? `${short}p` : `${short}p (${[width, height].join(" × ")})` };
}

/** The short side a recipe exports at. */
export const shortSide = (bake: Bake): number => Math.min(bake.video.width, bake.video.height);

const secondsText = (us: number) => t("{s} s", [String(Math.round((us / US) * 10) / 10)]);

/** "Questions: …" of the section. */
export function cardSummary(bake: Bake): string {
  if (bake.interactions.mode === "skip") return t("Left out of the video");
  const { question, answer } = bake.interactions.card;
  return answer === undefined
    ? t("The question shows on a card for {question}", [secondsText(question)])
    : t("The question shows on a card for {question}, then the answer for {answer}", [secondsText(question), secondsText(answer)]);
}

const VIDEO_NAME = /^(.*?)(?: \((\d+)\))?\.(mp4|webm|mov|m4v)$/i;

/**
 * The exported videos of a project among the listed exports folders, newest first: files named
 * as its export is named, with the number a later export of the same name gets ("Quiz (2).mp4"),
 * so side files and another project's "Quiz night.mp4" are not counted.
 */
export function exportsOf(entries: readonly LibraryEntry[], bake: Bake, project: Project): LibraryEntry[] {
  const stem = exportFileName(bake, project).replace(/\.mp4$/, "").toLowerCase();
  return entries
    .filter((e) => e.kind === "file" && VIDEO_NAME.exec(e.name)?.[1]?.toLowerCase() === stem)
    .sort((a, b) => (b.modifiedMs ?? 0) - (a.modifiedMs ?? 0));
}
