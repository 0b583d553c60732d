// The pictures a section shows, drawn once per work folder into PNG files named
// by their keys: titles, stills, masks, vignettes, blanks, background images and cards.
import { t } from "../../i18n/index";
import { library } from "../../library/library";
import { isLibraryPath } from "../../library/library-paths";
import { joinPath } from "../../library/paths";
import type { BakePlan } from "../project/bake-plan";
import { assetById } from "../project/items";
import { baseBox, keyframeBound } from "../project/keyframes";
import type { Project, QuestionStep, SceneStep } from "../project/model";
import { drawBlank, drawCard, drawMask, drawPicture, drawTitle, drawVignette, readPicture } from "../player/draw";
import { pictureFileName, safeColor } from "./numbers";
import { ExportError, type WorkFolder } from "./run-graph";
import { isPlainTitleTrack, pixelBox, scenePictureKeys } from "./scene-graph";

type Size = { width: number; height: number };

async function save(work: WorkFolder, key: string, draw: () => Promise<Blob>): Promise<void> {
  const path = joinPath(work.path, pictureFileName(key));
  const lib = library();
  if (await lib.exists(path)) return;
  await lib.writeBlob(path, await draw());
}

async function imageOf(project: Project, assetId: string | undefined): Promise<ImageBitmap> {
  const path = assetById(project, assetId)?.local?.path;
  if (!isLibraryPath(path)) throw new ExportError(t("An image is missing."));
  const blob = await library()
    .readBlob(path)
    .catch(() => undefined);
  if (!blob) throw new ExportError(t("An image is missing."));
  return readPicture(blob);
}

export async function drawScenePictures(project: Project, scene: SceneStep, size: Size, work: WorkFolder): Promise<void> {
  const short = Math.min(size.width, size.height);
  for (const entry of scenePictureKeys(scene)) {
    if (entry.kind === "blank") {
      const first = entry.track!.items[0]!;
      const box = pixelBox(baseBox(first), size.width, size.height);
      if (isPlainTitleTrack(entry.track!)) await save(work, entry.key, () => drawBlank(box.w, box.h));
      continue;
    }
    const item = entry.item!;
    const box = pixelBox(item.keyframes?.length ? keyframeBound(item) : baseBox(item), size.width, size.height);
    if (entry.kind === "title") await save(work, entry.key, () => drawTitle(item, box.w, box.h, short));
    else if (entry.kind === "still") {
      await save(work, entry.key, async () => {
        const picture = await imageOf(project, item.asset);
        try {
          return await drawPicture(picture, { ...item, transform: { x: 0, y: 0, width: 1, height: 1, fit: "contain", ...item.transform, radius: 0 } }, box.w, box.h);
        } finally {
          picture.close();
        }
      });
    } else if (entry.kind === "mask") await save(work, entry.key, () => drawMask(box.w, box.h, (item.transform?.radius ?? 0) * box.h));
    else if (entry.kind === "vignette") await save(work, entry.key, () => drawVignette(box.w, box.h, item.look?.vignette ?? 0));
  }
}

/** The "across-" pictures of background tracks whose asset is an image (all in the plan, or just `only`). */
export async function drawUnderPictures(project: Project, plan: BakePlan | undefined, size: Size, work: WorkFolder, only?: string): Promise<void> {
  const ids = only !== undefined ? [only] : [...new Set(plan?.soundtracks.map((s) => s.soundtrack) ?? [])];
  for (const id of ids) {
    const track = project.soundtracks.find((s) => s.id === id);
    if (!track?.picture || assetById(project, track.asset)?.kind !== "image") continue;
    await save(work, `across-${track.id}`, async () => {
      const picture = await imageOf(project, track.asset);
      try {
        return await drawPicture(picture, { id: track.id, kind: "image", start: 0, duration: 0, transform: { x: 0, y: 0, width: 1, height: 1, fit: track.picture!.fit } }, size.width, size.height);
      } finally {
        picture.close();
      }
    });
  }
}

/** A card's picture: over its own backdrop, or transparent to lie over a held frame. */
export async function drawCardPicture(
  project: Project,
  step: QuestionStep | undefined,
  showAnswer: boolean,
  size: Size,
  key: string,
  work: WorkFolder,
  _media: ReadonlyMap<string, string>,
  transparent: boolean,
): Promise<void> {
  if (!step) return save(work, key, () => drawBlank(size.width, size.height));
  const backdrop = step.backdrop;
  const color = typeof backdrop === "object" && backdrop !== null && "color" in backdrop ? safeColor(backdrop.color, project.settings.background) : safeColor(project.settings.background);
  await save(work, key, async () => {
    const image = typeof backdrop === "object" && backdrop !== null && "image" in backdrop ? await imageOf(project, backdrop.image) : undefined;
    try {
      return await drawCard(step, showAnswer, size.width, size.height, image, color, transparent);
    } finally {
      image?.close();
    }
  });
}
