// Saving, converting and handing on a library recording: the formats offered,
// the converted copy in the library's "Exports", the save dialog, the file
// manager, the phone's gallery and share sheet, and a browser's download.
import { invoke } from "../../../framework/page/index";
import { transcodeAudioToM4a, transcodeVideoToMp4 } from "../../base/ffmpeg/transcode";
import { inApp, isDesktopApp, notHereText, worksElsewhere } from "../../base/platform";
import { t } from "../../i18n/index";
import { diskPath, library } from "../../library/library";
import { libraryStore } from "../../library/library-store";
import { baseName, extensionOf, fileType, joinPath, parentPath, stemOf } from "../../library/paths";
import { readJson } from "../../library/side-files";
import { chaptersFile } from "../export/join-graph";
import { videoKbps } from "../export/export-project";
import { chaptersPath, readChapters } from "../recording/chapters";
import { downloadBlob } from "../save-text";

export const EXPORTS = "Exports";
export type ExportFormat = "original" | "mp4" | "m4a";
export type PlatformClass = "desktop" | "mobile" | "web";

export const formatLabels = (): Record<ExportFormat, string> => ({ original: t("Original"), mp4: t("MP4 (H.264/AAC)"), m4a: t("M4A (AAC)") });

export const platformClass = (): PlatformClass => (isDesktopApp() ? "desktop" : inApp() ? "mobile" : "web");

/** The formats offered for a file, the default first. */
export function exportFormats(path: string, platform: PlatformClass = platformClass()): ExportFormat[] {
  const ext = extensionOf(path);
  const kind = fileType(path);
  if (kind === "video") return ext === "mp4" || platform === "web" ? ["original"] : ["mp4", "original"];
  if (kind === "audio") return ext === "m4a" || platform !== "desktop" ? ["original"] : ["m4a", "original"];
  return ["original"];
}

export interface ExportOptions {
  signal?: AbortSignal;
  onProgress?: (fraction: number | undefined) => void;
}

/** The hidden record of which source each target in "Exports" was made from. */
const SOURCES = joinPath(EXPORTS, ".export-sources.json");

async function readSources(): Promise<Record<string, string>> {
  const value = await readJson(SOURCES).catch(() => undefined);
  if (typeof value !== "object" || value === null || Array.isArray(value)) return {};
  return Object.fromEntries(Object.entries(value).filter((entry): entry is [string, string] => typeof entry[1] === "string"));
}

/** When the file last changed; side files too, which a folder's listing leaves out on disk. */
async function modifiedMs(path: string): Promise<number | undefined> {
  const lib = library();
  if (lib.kind === "disk") {
    if (!(await lib.exists(path))) return undefined;
    const status = await invoke<{ mtime: number | null }>("plugin:fs|stat", { path: await diskPath(path) }).catch(() => null);
    return status?.mtime ?? undefined;
  }
  const entries = await lib.list(parentPath(path)).catch(() => []);
  return entries.find((entry) => entry.path === path)?.modifiedMs;
}

/** The target was made from this source and is at least as new as it and its chapters. */
async function upToDate(source: string, target: string): Promise<boolean> {
  if ((await readSources())[baseName(target)] !== source) return false;
  const made = await modifiedMs(target);
  if (made === undefined) return false;
  const from = await modifiedMs(source);
  const chapters = await modifiedMs(chaptersPath(source));
  return from !== undefined && made >= from && (chapters === undefined || made >= chapters);
}

async function convertOnDesktop(path: string, format: "mp4" | "m4a", work: string, options: ExportOptions): Promise<void> {
  const lib = library();
  const input = await diskPath(path);
  const output = await diskPath(work);
  const sidecar = { signal: options.signal, onProgress: options.onProgress ? (fraction?: number) => options.onProgress!(fraction) : undefined };
  if (format === "m4a") return transcodeAudioToM4a(input, output, sidecar);
  const chapters = await readChapters(path);
  if (chapters.length === 0) return transcodeVideoToMp4(input, output, sidecar);
  const file = (await readJson(chaptersPath(path)).catch(() => undefined)) as { duration?: unknown } | undefined;
  const duration = typeof file?.duration === "number" ? file.duration : chapters.at(-1)!.at + 1_000_000;
  const metadata = joinPath(EXPORTS, `.${stemOf(baseName(path))}.chapters.txt`);
  await lib.writeText(metadata, chaptersFile(chapters, duration)!);
  try {
    await transcodeVideoToMp4(input, output, { ...sidecar, chapters: await diskPath(metadata) });
  } finally {
    await lib.remove(metadata).catch(() => undefined);
  }
}

async function convertInBrowser(path: string, work: string, options: ExportOptions): Promise<void> {
  const { canMakeWebCopies, makeWebCopy, probeWebVideo } = await import("../browser/web-copy");
  if (!(await canMakeWebCopies())) throw new Error(notHereText("post", undefined, t("it can't make the MP4 (H.264) video that sites need")));
  const lib = library();
  const reader = await lib.openReader(path);
  try {
    const probe = await probeWebVideo(reader).catch(() => null);
    if (!probe) throw new Error(t("This browser can't read this video, so it can't make an MP4 of it. {worksElsewhere(\"post\")}", [worksElsewhere("post")]));
    const even = (n: number) => Math.max(2, Math.round(n / 2) * 2);
    const width = even(probe.width);
    const height = even(probe.height);
    const fps = probe.fps ? Math.min(60, Math.max(1, Math.round(probe.fps))) : 30;
    const writer = await lib.openWriter(work);
    try {
      await makeWebCopy(reader, writer, { width, height, fps, videoKbps: videoKbps(width, height, fps, "high"), audioKbps: 192, signal: options.signal, onProgress: options.onProgress });
    } catch (error) {
      if (options.signal?.aborted) throw error;
      throw new Error(`${error instanceof Error ? error.message : String(error)} ${worksElsewhere("post")}`);
    } finally {
      await writer.close().catch(() => undefined);
    }
  } finally {
    await reader.close().catch(() => undefined);
  }
}

/**
 * The library path of `path` in `format`: the file itself for "original", else
 * a copy in "Exports" named by the file's name and the format. A copy made
 * from this same file and newer than it and its chapters is used again;
 * otherwise the file is converted into a hidden work file that is moved into
 * place only once whole, so a conversion cut short never passes for a copy.
 */
export async function exportCopy(path: string, format: ExportFormat, options: ExportOptions = {}): Promise<string> {
  if (format === "original") return path;
  const lib = library();
  const name = `${stemOf(baseName(path))}.${format}`;
  const target = joinPath(EXPORTS, name);
  const work = joinPath(EXPORTS, `.exporting-${name}`);
  try {
    if ((await lib.exists(target)) && (await upToDate(path, target))) return target;
    if (!(await lib.exists(EXPORTS))) await lib.mkdir(EXPORTS);
    const platform = platformClass();
    try {
      if (platform === "desktop") await convertOnDesktop(path, format, work, options);
      else if (platform === "mobile" && format === "mp4")
        await invoke("plugin:media|export_recording_to_mp4", { inputPath: `library/${path}`, outputPath: `library/${work}` });
      else if (platform === "web" && format === "mp4") await convertInBrowser(path, work, options);
      else throw new Error(t("Can't convert to {formatLabels[format]} here.", [formatLabels()[format]]));
    } catch (error) {
      await lib.remove(work).catch(() => undefined);
      throw error;
    }
    // The record goes before the move and names the target only once it is in place.
    const sources = await readSources();
    delete sources[name];
    await lib.writeText(SOURCES, JSON.stringify(sources));
    if (await lib.exists(target)) await lib.remove(target);
    await lib.rename(work, target);
    sources[name] = path;
    await lib.writeText(SOURCES, JSON.stringify(sources));
    return target;
  } finally {
    await libraryStore.changed();
  }
}

/** Copies the library file to where the user chooses; the chosen path, or null when cancelled. */
export async function saveAs(path: string): Promise<string | null> {
  const name = baseName(path);
  const extension = extensionOf(path);
  const dest = await invoke<string | null>("plugin:dialog|save", {
    options: { defaultPath: name, filters: extension ? [{ name: extension.toUpperCase(), extensions: [extension] }] : [] },
  });
  if (typeof dest !== "string" || dest === "") return null;
  await invoke("plugin:fs|copy_file", { fromPath: await diskPath(path), toPath: dest });
  return dest;
}

/** Shows a file on disk in the system's file manager; a failure reads "Couldn't show the file in its folder: …". */
export async function revealFile(path: string): Promise<void> {
  try {
    // On Linux the desktop's file manager is asked over D-Bus, as for every other system's own.
    await invoke("plugin:opener|reveal_item_in_dir", { paths: [path] });
  } catch (error) {
    throw new Error(t("Couldn't show the file in its folder: {err}", [error instanceof Error ? error.message : String(error)]));
  }
}

/** Puts a library file into the phone's gallery; where it went, or null. */
export async function saveToGallery(path: string): Promise<string | null> {
  const answer = await invoke<{ location?: string | null }>("plugin:media|save_to_gallery", { path: `library/${path}` });
  return answer?.location ?? null;
}

/** Offers a library file to the system's share sheet next to `anchor`; whether it was shown. */
export async function shareFile(path: string, anchor?: Element | null): Promise<boolean> {
  const box = anchor && anchor.isConnected ? anchor.getBoundingClientRect() : null;
  const answer = await invoke<{ completed?: boolean }>("plugin:media|share", {
    path: `library/${path}`,
    title: baseName(path),
    anchor: box ? { x: box.x, y: box.y, width: box.width, height: box.height } : null,
  });
  return answer?.completed === true;
}

/** In a browser, offers the library file as a download under its name. */
export async function downloadFile(path: string): Promise<void> {
  downloadBlob(baseName(path), await library().readBlob(path));
}
