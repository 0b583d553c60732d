// Stretches of an edit's changed sound rendered by the sidecar as raw samples,
// for the sound preview to play in step with the video. Each render writes a
// hidden work file beside the media, read and deleted at once; files left by a
// page that died are removed when the preview attaches to the media again.
import { invoke } from "../../../framework/page/index";
import { t } from "../../i18n/index";
import type { LibraryBackend } from "../../library/backend";
import { library } from "../../library/library";
import { baseName, joinPath, parentPath } from "../../library/paths";
import { runFfmpegSidecarToEnd } from "../../base/ffmpeg/ffmpeg-sidecar";
import { graphThroughFile } from "./cut-args";
import { probeMedia, type MediaProbe } from "./media-probe";
import { previewSoundArgs, soundFilter, type LoudnessMode, type SoundSettings } from "./sound-settings";
import type { Span } from "./spans";

const LIVE = ".live";
const TAIL = ".finalizing.f32";
let counter = 0;

export const previewWorkPath = (media: string, n: number) => `${media}${LIVE}${n}${TAIL}`;
/** A fresh work file name beside `media`, of the kind a dead page's leftovers are cleared by. */
export const nextPreviewWorkPath = (media: string) => previewWorkPath(media, ++counter);

/** Removes the preview work files a page that died left beside the media. */
export async function removePreviewLeftovers(media: string, lib: LibraryBackend = library()): Promise<number> {
  if (!lib.absolutePath) return 0;
  const prefix = baseName(media) + LIVE;
  const folder = parentPath(joinPath(media));
  // Listings leave hidden work files out, so the folder is read as it is.
  const found = await invoke<{ name: string; isFile: boolean }[]>("plugin:fs|read_dir", { path: await lib.absolutePath(folder) }).catch(() => []);
  let removed = 0;
  for (const entry of found) {
    if (!entry.isFile || !entry.name.startsWith(prefix) || !entry.name.endsWith(TAIL)) continue;
    if (!/^\d+$/.test(entry.name.slice(prefix.length, -TAIL.length))) continue;
    await lib.remove(joinPath(folder, entry.name)).catch(() => undefined);
    removed++;
  }
  return removed;
}

const probes = new Map<string, Promise<MediaProbe>>();

/** What the preview needs of the file's sound, asked once per file. */
export function soundOf(path: string): Promise<MediaProbe> {
  let known = probes.get(path);
  if (!known) {
    known = (async () => {
      const probe = await probeMedia(await library().absolutePath!(path), true);
      if (!probe.hasAudio) throw new Error(t("This file has no sound."));
      return probe;
    })();
    known.catch(() => probes.delete(path));
    probes.set(path, known);
  }
  return known;
}

/** The original spans that edited (kept) seconds [from, to] come from. */
export function originalSpans(keep: readonly Span[], from: number, to: number): Span[] {
  const out: Span[] = [];
  let at = 0;
  for (const span of keep) {
    const length = span.end - span.start;
    const start = Math.max(from, at);
    const end = Math.min(to, at + length);
    if (end > start) out.push({ start: span.start + (start - at), end: span.start + (end - at) });
    at += length;
  }
  return out;
}

export interface StretchRequest {
  path: string;
  keep: readonly Span[];
  mutes: readonly Span[];
  sound: SoundSettings;
  /** Edited seconds (before the speed change) of the stretch. */
  from: number;
  to: number;
  /** The edit's kept seconds. */
  total: number;
  loudness?: LoudnessMode;
  /** The noise model's folder when it is used. */
  modelFolder?: string | null;
  signal?: AbortSignal;
}

export interface Stretch {
  from: number;
  to: number;
  rate: number;
  /** One array of samples per channel. */
  channels: Float32Array[];
}

export async function renderStretch(r: StretchRequest): Promise<Stretch> {
  const lib = library();
  const probe = await soundOf(r.path);
  const preRoll = Math.min(1, r.from);
  const spans = originalSpans(r.keep, r.from - preRoll, Math.min(r.to + 0.04, r.total));
  if (spans.length === 0) throw new Error(t("Nothing is left to hear."));
  const seek = Math.max(0, spans[0]!.start - 0.5);
  const shift = (s: Span) => ({ start: s.start - seek, end: s.end - seek });
  const mutes = r.mutes.filter((m) => m.end > seek).map(shift);
  const work = previewWorkPath(r.path, ++counter);
  const filter = soundFilter(r.sound, probe.sampleRate, r.loudness, Boolean(r.modelFolder));
  const args = previewSoundArgs({
    input: await lib.absolutePath!(r.path),
    output: await lib.absolutePath!(work),
    seek,
    keep: spans.map(shift),
    mutes,
    soundFilter: filter,
    sampleRate: probe.sampleRate,
    channels: probe.channels,
  });
  const planned = graphThroughFile(args, await lib.absolutePath!(work + ".graph"));
  try {
    if (planned.script) await lib.writeText(work + ".graph", planned.script.text);
    const result = await runFfmpegSidecarToEnd(planned.args, { signal: r.signal, foreground: true, ...(r.modelFolder ? { cwd: r.modelFolder } : {}) });
    if (result.code !== 0) throw new Error(result.stderr.trim().split("\n").at(-1) || t("FFmpeg couldn't change the sound."));
    const bytes = await (await lib.readBlob(work)).arrayBuffer();
    const frames = Math.floor(bytes.byteLength / 4 / probe.channels);
    const skip = Math.round((preRoll / r.sound.speed) * probe.sampleRate);
    if (frames <= skip) throw new Error(t("FFmpeg made no sound."));
    const all = new Float32Array(bytes, 0, frames * probe.channels);
    const channels = Array.from({ length: probe.channels }, (_, c) => {
      const out = new Float32Array(frames - skip);
      for (let i = skip; i < frames; i++) out[i - skip] = all[i * probe.channels + c]!;
      return out;
    });
    return { from: r.from, to: r.to, rate: probe.sampleRate, channels };
  } finally {
    await lib.remove(work).catch(() => undefined);
    if (planned.script) await lib.remove(work + ".graph").catch(() => undefined);
  }
}
