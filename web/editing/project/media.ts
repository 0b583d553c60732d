// Measuring media added to a project, and reading the captions its files carry.
import { t } from "../../i18n/index";
import { isAudioOnly } from "../../library/audio-only";
import { library } from "../../library/library";
import { fileType, isImagePath } from "../../library/paths";
import { readCaptions, readJson, transcriptPath } from "../../library/side-files";
import { newId, US, type Asset, type Cue } from "./model";

/** How long a file may take to tell its length before it counts as unreadable. */
export const PROBE_LIMIT_MS = 15_000;

function imageSize(url: string): Promise<{ width: number; height: number }> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve({ width: image.naturalWidth, height: image.naturalHeight });
    image.onerror = () => reject(new Error(t("This image can't be read.")));
    image.src = url;
  });
}

function mediaMetadata(url: string, video: boolean, limitMs: number): Promise<{ duration: number; width: number; height: number }> {
  return new Promise((resolve, reject) => {
    const element = document.createElement(video ? "video" : "audio") as HTMLMediaElement;
    element.muted = true;
    element.preload = "metadata";
    const unreadable = () => new Error(t("This file can't be read."));
    let settled = false;
    const finish = (outcome: () => void) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      element.removeAttribute("src");
      element.load();
      outcome();
    };
    const answer = () => {
      // Read before finishing: letting go of the source resets the element's length and size.
      const v = element as HTMLVideoElement;
      const measured = { duration: element.duration, width: video ? v.videoWidth : 0, height: video ? v.videoHeight : 0 };
      finish(() => resolve(measured));
    };
    // A file whose length is never told would keep the editor busy for good.
    const timer = setTimeout(() => finish(() => reject(unreadable())), limitMs);
    element.onerror = () => finish(() => reject(unreadable()));
    element.onloadedmetadata = () => {
      if (Number.isFinite(element.duration)) answer();
      else {
        element.ondurationchange = () => {
          if (Number.isFinite(element.duration)) answer();
        };
        element.currentTime = 1_000_000_000;
      }
    };
    element.src = url;
  });
}

/** A new asset for the library file, measured. */
export async function probeAsset(path: string, name: string, limitMs = PROBE_LIMIT_MS): Promise<Asset> {
  const kind: Asset["kind"] = isImagePath(name) || isImagePath(path) ? "image" : fileType(path) === "audio" || (await isAudioOnly(path)) ? "audio" : "video";
  const media = await library().mediaUrl(path);
  try {
    const asset: Asset = { id: newId(), kind, name, local: { path } };
    if (kind === "image") {
      const size = await imageSize(media.url);
      asset.width = size.width;
      asset.height = size.height;
      return asset;
    }
    const meta = await mediaMetadata(media.url, kind === "video", limitMs);
    asset.duration = Math.round(meta.duration * US);
    if (kind === "video") {
      asset.hasAudio = true;
      if (meta.width) asset.width = meta.width;
      if (meta.height) asset.height = meta.height;
    }
    return asset;
  } finally {
    media.revoke();
  }
}

/** The captions of the asset's file as a language and cues, or undefined. */
export async function assetCaptions(asset: Asset): Promise<{ language: string; cues: Cue[] } | undefined> {
  const path = asset.local?.path;
  if (asset.kind === "image" || !path) return undefined;
  const cues = await readCaptions(path).catch(() => undefined);
  if (!cues?.length) return undefined;
  const transcript = await readJson(transcriptPath(path)).catch(() => undefined);
  const language = transcript && typeof transcript === "object" && typeof (transcript as { language?: unknown }).language === "string" && (transcript as { language: string }).language ? (transcript as { language: string }).language : "en";
  return {
    language,
    cues: cues.map((cue, i) => ({ id: `${asset.id}-c${i + 1}`, start: Math.round(cue.start * US), end: Math.round(cue.end * US), text: cue.text })),
  };
}
