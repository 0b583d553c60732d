// Previews made by the bundled FFmpeg into the app cache folder "previews":
// peaks from 8 kHz mono PCM, thumbnails as one tile sprite. Files are named by
// the file version's key; a result appears under its name only once whole.
import { invoke } from "../../../framework/page/index";
import { runFfmpegSidecarToEnd, type SidecarResult } from "../../base/ffmpeg/ffmpeg-sidecar";
import { t } from "../../i18n/index";
import { PcmPeaks, previewKey, thumbnailPlan, type ThumbRecord, US } from "./preview-plan";

const PCM_BLOCK = 4 * 1024 * 1024;

interface FileStatus {
  size: number;
  mtime: number | null;
}

/** Half the processors for the sidecar, so the page and the rest of the desktop stay quick. */
export function sidecarThreads(processors = globalThis.navigator?.hardwareConcurrency): number {
  return Math.max(1, Math.floor((processors ?? 2) / 2));
}

/** FFmpeg's words when the file lacks the stream asked for. */
export const missingStream = (stderr: string): boolean => /matches no streams|does not contain any stream/.test(stderr);

const lastLines = (stderr: string): string =>
  stderr
    .split(/\r?\n/)
    .map((line) => line.trimEnd())
    .filter((line) => line !== "")
    .slice(-4)
    .join("\n");

/** The failure of a run, in FFmpeg's last four lines. */
const failure = (run: SidecarResult) => new Error(lastLines(run.stderr) || t("ffmpeg failed."));

let folder: Promise<string> | undefined;

/** The cache folder, made when needed: also again after something cleared the cache meanwhile. */
export async function previewsFolder(): Promise<string> {
  folder ??= invoke<string>("plugin:path|resolve_directory", { directory: "AppCache", path: "previews" }).then((path) => path.replace(/\/+$/, ""));
  folder.catch(() => (folder = undefined));
  const path = await folder;
  await invoke("plugin:fs|mkdir", { path, options: { recursive: true } });
  return path;
}

/** The key of the file's present version, from its size and modification time. */
export async function desktopKey(absolute: string, libraryPath: string): Promise<string> {
  const status = await invoke<FileStatus>("plugin:fs|stat", { path: absolute });
  return previewKey(status.size, status.mtime, libraryPath);
}

const exists = (path: string) => invoke<boolean>("plugin:fs|exists", { path });
const remove = (path: string) => invoke("plugin:fs|remove", { path }).catch(() => undefined);

async function readAll(path: string): Promise<Uint8Array> {
  return new Uint8Array(await invoke<ArrayBuffer>("plugin:fs|read_file", { path }));
}

/** Writes beside the target with ".part" appended and renames it into place. */
async function writeWhole(path: string, data: Uint8Array | string): Promise<void> {
  const part = `${path}.part`;
  try {
    if (typeof data === "string") await invoke("plugin:fs|write_text_file", { path: part, data });
    else await invoke("plugin:fs|write_file", data, { headers: { path: encodeURIComponent(part) } });
    await invoke("plugin:fs|rename", { oldPath: part, newPath: path });
  } catch (error) {
    await remove(part);
    throw error;
  }
}

/** Reads the PCM file in 4 MiB blocks into waveform bytes. */
async function peaksOfPcm(path: string): Promise<Uint8Array> {
  const builder = new PcmPeaks(8000);
  const rid = await invoke<number>("plugin:fs|open", { path, options: { read: true } });
  try {
    for (;;) {
      const block = new Uint8Array(await invoke<ArrayBuffer>("plugin:fs|read", { rid, len: PCM_BLOCK }));
      if (block.length === 0) break;
      builder.push(block);
    }
  } finally {
    await invoke("plugin:resources|close", { rid }).catch(() => undefined);
  }
  return builder.finish();
}

/** The peak argument list: the first sound track as 8 kHz mono 16-bit PCM. */
export function peaksArgs(input: string, pcm: string, threads = sidecarThreads()): string[] {
  return ["-hide_banner", "-y", "-threads", String(threads), "-i", input, "-map", "0:a:0", "-ac", "1", "-ar", "8000", "-c:a", "pcm_s16le", "-f", "s16le", pcm];
}

/** Seconds with at most six decimals and no trailing zeros. */
const seconds = (us: number) => String(Number((us / US).toFixed(6)));

/** The thumbnail argument list: one pass counting the tiles and writing the sprite. */
export function thumbsArgs(input: string, jpg: string, plan: Pick<ThumbRecord, "interval" | "rows">, threads = sidecarThreads()): string[] {
  const graph =
    `[0:v:0]fps=fps=1000000/${plan.interval}:start_time=${seconds(plan.interval / 2)},scale=-2:72,split[count][tiles];` + `[tiles]tile=16x${plan.rows}[out]`;
  return [
    "-hide_banner", "-y", "-threads", String(threads), "-skip_loop_filter", "all", "-i", input,
    "-filter_threads", String(threads), "-filter_complex", graph,
    "-map", "[count]", "-f", "null", "-",
    "-map", "[out]", "-frames:v", "1", "-q:v", "5", "-update", "1", jpg,
  ];
}

/** The last "frame=" number FFmpeg printed. */
export function lastFrameCount(stderr: string): number {
  const all = [...stderr.matchAll(/frame=\s*(\d+)/g)];
  return all.length ? Number(all[all.length - 1]![1]) : 0;
}

/** The "Duration: h:m:s" of FFmpeg's description of its input, in microseconds. */
export function parsedDuration(stderr: string): number | undefined {
  const found = /Duration: (\d+):(\d+):(\d+(?:\.\d+)?)/.exec(stderr);
  return found ? Math.round((Number(found[1]) * 3600 + Number(found[2]) * 60 + Number(found[3])) * US) : undefined;
}

/** Waveform bytes of the file (empty: no sound), from the cache or made now. */
export async function desktopPeaks(absolute: string, libraryPath: string): Promise<Uint8Array> {
  const base = `${await previewsFolder()}/${await desktopKey(absolute, libraryPath)}`;
  const peaksFile = `${base}.peaks`;
  if (await exists(peaksFile)) return readAll(peaksFile);
  const pcm = `${base}.pcm`;
  try {
    const run = await runFfmpegSidecarToEnd(peaksArgs(absolute, pcm));
    if (run.code !== 0) {
      if (!missingStream(run.stderr)) throw failure(run);
      await writeWhole(peaksFile, new Uint8Array(0));
      return new Uint8Array(0);
    }
    const peaks = await peaksOfPcm(pcm);
    await writeWhole(peaksFile, peaks);
    return peaks;
  } finally {
    await remove(pcm);
  }
}

/** The thumbnail record and sprite bytes of the file (no bytes when it has no tiles). */
export async function desktopThumbs(absolute: string, libraryPath: string, duration?: number): Promise<{ record: ThumbRecord; jpeg: Uint8Array | null }> {
  const base = `${await previewsFolder()}/${await desktopKey(absolute, libraryPath)}`;
  const jpg = `${base}.jpg`;
  const json = `${base}.thumbs.json`;
  const cached = await readCachedThumbs(jpg, json);
  if (cached) return cached;
  let length = duration;
  if (!(length !== undefined && length > 0)) {
    const described = await runFfmpegSidecarToEnd(["-hide_banner", "-i", absolute]);
    length = parsedDuration(described.stderr) ?? 60 * US;
  }
  const plan = thumbnailPlan(length);
  const run = await runFfmpegSidecarToEnd(thumbsArgs(absolute, jpg, plan));
  let count = 0;
  if (run.code === 0) count = Math.min(lastFrameCount(run.stderr), plan.columns * plan.rows);
  else if (!missingStream(run.stderr)) throw failure(run);
  const record: ThumbRecord = { interval: plan.interval, count, columns: plan.columns, rows: plan.rows };
  if (count === 0) {
    await remove(jpg);
    await writeWhole(json, JSON.stringify(record));
    return { record, jpeg: null };
  }
  const jpeg = await readAll(jpg);
  // The record is written last: a sprite without one is never taken for finished.
  await writeWhole(json, JSON.stringify(record));
  return { record, jpeg };
}

async function readCachedThumbs(jpg: string, json: string): Promise<{ record: ThumbRecord; jpeg: Uint8Array | null } | null> {
  try {
    if (!(await exists(json))) return null;
    const record = JSON.parse(await invoke<string>("plugin:fs|read_text_file", { path: json })) as ThumbRecord;
    if (!(record.interval > 0) || !(record.count >= 0)) return null;
    if (record.count === 0) return { record, jpeg: null };
    if (!(await exists(jpg))) return null;
    return { record, jpeg: await readAll(jpg) };
  } catch {
    return null;
  }
}
