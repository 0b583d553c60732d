// The quality dialog's choices (size, quality, frame rate), the bit rates and
// size they give, and saving a video again with them: over the original
// through a work copy, or as a new MP4 beside it.
import { invoke } from "../../../framework/page/index";
import { t } from "../../i18n/index";
import { finalizingNames } from "../../library/finalize";
import { sideSuffixes } from "../../library/hidden";
import { library, uniquePath } from "../../library/library";
import { libraryStore } from "../../library/library-store";
import { extensionOf, joinPath, parentPath, stemOf } from "../../library/paths";
import { markRecordingPending, unmarkRecordingPending } from "../../library/pending-work";
import type { SidecarOptions } from "../../base/ffmpeg/ffmpeg-sidecar";
import { transcodeVideoToMp4 } from "../../base/ffmpeg/transcode";
import type { VideoInfo } from "../../base/ffmpeg/video-info";
import { previewStore } from "../previews/preview-store";

export type QualityLevel = "draft" | "standard" | "high";

export interface QualityChoice {
  height: number;
  fps: number;
  quality: QualityLevel;
}

const HEIGHTS = [2160, 1440, 1080, 720, 480, 360];
const RATES = [60, 50, 30, 25, 24];
const K: Record<QualityLevel, number> = { draft: 0.05, standard: 0.1, high: 0.16 };
const AUDIO_KBPS: Record<QualityLevel, number> = { draft: 96, standard: 160, high: 192 };

export const sourceRate = (info: VideoInfo) => (info.fps ? Math.round(info.fps) : 30);

export function qualityChoices(info: VideoInfo): { heights: number[]; rates: number[] } {
  const rate = info.fps ?? 30;
  return {
    heights: [info.height, ...HEIGHTS.filter((h) => h < info.height)],
    rates: [sourceRate(info), ...RATES.filter((r) => r < rate - 0.5)],
  };
}

export const startingChoice = (info: VideoInfo): QualityChoice => ({ height: info.height, fps: sourceRate(info), quality: "standard" });

export function bitRates(info: VideoInfo, choice: QualityChoice): { videoKbps: number; audioKbps: number } {
  const width = 2 * Math.round((info.width * choice.height) / info.height / 2);
  return {
    videoKbps: Math.max(150, Math.round((width * choice.height * choice.fps * K[choice.quality]) / 1000)),
    audioKbps: AUDIO_KBPS[choice.quality],
  };
}

/** Bytes the choice would take for `seconds`. */
export function sizeEstimate(info: VideoInfo, choice: QualityChoice, seconds: number): number {
  const { videoKbps, audioKbps } = bitRates(info, choice);
  return ((videoKbps + audioKbps) * 1000 * seconds) / 8;
}

export type QualityOptions = Pick<SidecarOptions, "signal" | "onProgress" | "durationSecs">;

const abs = (path: string) => library().absolutePath!(path);

function mp4Options(info: VideoInfo, choice: QualityChoice, options: QualityOptions) {
  return {
    ...bitRates(info, choice),
    ...(choice.height < info.height ? { height: choice.height } : {}),
    ...(choice.fps < (info.fps ?? 30) - 0.5 ? { fps: choice.fps } : {}),
    ...options,
  };
}

async function copySideFiles(from: string, to: string): Promise<void> {
  const lib = library();
  for (const suffix of sideSuffixes) {
    if (suffix === ".link.json" || !(await lib.exists(from + suffix))) continue;
    await invoke("plugin:fs|copy_file", { fromPath: await abs(from + suffix), toPath: await abs(to + suffix) });
  }
}

/** Copies the file and its side files (a shared link excepted) to "stem (original).ext"; answers the copy's path. */
export async function copyOriginal(path: string): Promise<string> {
  const target = await uniquePath(joinPath(parentPath(path), `${stemOf(path)} (original).${extensionOf(path)}`));
  await invoke("plugin:fs|copy_file", { fromPath: await abs(path), toPath: await abs(target) });
  await copySideFiles(path, target);
  await libraryStore.changed();
  return target;
}

/** Encodes the video again in its place; a shared link no longer matches it and goes. */
export async function saveQualityOver(path: string, info: VideoInfo, choice: QualityChoice, options: QualityOptions = {}): Promise<void> {
  if (!["mp4", "m4v", "mov"].includes(extensionOf(path))) {
    throw new Error(t("Only MP4 and MOV files can be saved over. For other files, save an MP4 copy instead."));
  }
  const lib = library();
  const { work } = finalizingNames(path);
  markRecordingPending(path);
  try {
    await transcodeVideoToMp4(await abs(path), await abs(work), mp4Options(info, choice, options));
    await libraryStore.swapIn(path, work);
    previewStore.forget(path);
    if (await lib.exists(path + ".link.json")) await lib.remove(path + ".link.json");
    await libraryStore.changed();
  } finally {
    await lib.remove(work).catch(() => undefined);
    unmarkRecordingPending(path);
  }
}

/** Saves the video as a new MP4 "stem (height p).mp4" beside it, side files copied; answers its path. */
export async function saveQualityCopy(path: string, info: VideoInfo, choice: QualityChoice, options: QualityOptions = {}): Promise<string> {
  const lib = library();
  const target = await uniquePath(joinPath(parentPath(path), `${stemOf(path)} (${choice.height}p).mp4`));
  const { work } = finalizingNames(target);
  markRecordingPending(target);
  try {
    await transcodeVideoToMp4(await abs(path), await abs(work), mp4Options(info, choice, options));
    await lib.rename(work, target);
  } finally {
    await lib.remove(work).catch(() => undefined);
    unmarkRecordingPending(target);
  }
  await copySideFiles(path, target);
  await libraryStore.changed();
  return target;
}
