// Rendering a recording's edit with the sidecar and saving it: over the
// original or as a new file beside it, with its side files moved onto the new
// clock. The render always writes a hidden ".finalizing" work copy, listed as
// pending work while it runs, which takes its place only once it is whole: a
// failure, a Stop or a killed program leaves the original (or no new file) and
// nothing half-made in the library.
import { inApp, notHereText } from "../../base/platform";
import { t } from "../../i18n/index";
import { finalizingNames } from "../../library/finalize";
import { sideSuffixes } from "../../library/hidden";
import { library, uniquePath } from "../../library/library";
import { libraryStore } from "../../library/library-store";
import { nameProblem } from "../../library/names";
import { extensionOf, joinPath, parentPath } from "../../library/paths";
import { markRecordingPending, unmarkRecordingPending } from "../../library/pending-work";
import {
  readCaptions,
  readFillers,
  readSkipped,
  readTranscript,
  writeCaptions,
  writeFillers,
  writeSkipped,
  writeTranscript,
} from "../../library/side-files";
import { availableEncoders, encoderWorked, h264Encoders } from "../../base/ffmpeg/encoders";
import { startFfmpegSidecar } from "../../base/ffmpeg/ffmpeg-sidecar";
import type { H264Candidate } from "../../base/ffmpeg/player";
import { chaptersAtSpeed, chaptersThroughCuts, readChapters, writeChapters } from "./chapters";
import { cutArgs, graphThroughFile, type CutRequest } from "./cut-args";
import { probeMedia } from "./media-probe";
import { previewStore } from "../previews/preview-store";
import { noiseModelFolder } from "./noise-model";
import { retimeCaptions, retimeSkipped, retimeTranscript, transcriptWords } from "./retime";
import { defaultPicture, defaultSound, measureArgs, parseLoudness, pictureFilters, soundFilter, speedChanged, type LoudnessMode, type PictureSettings, type SoundSettings } from "./sound-settings";
import type { Span } from "./spans";

export interface SaveOptions {
  /** The media is treated as audio. */
  soundOnly?: boolean;
  mutes?: readonly Span[];
  sound?: SoundSettings;
  picture?: PictureSettings;
  /** True when there are no cuts. */
  whole?: boolean;
  /** What happens to the transcript and captions when the timing changes. */
  captions?: "shift" | "delete";
  onProgress?: (fraction: number | undefined) => void;
  signal?: AbortSignal;
}

const AUDIO_ROWS = ["m4a", "mp4", "m4v", "mov", "mkv", "aac", "wav", "flac", "mp3", "webm", "ogg", "oga", "opus"];
const VIDEO_ROWS = ["mp4", "mov", "m4v", "mkv"];
const VIDEO_FILE = /\.(mp4|mov|m4v|mkv|webm|avi|wmv|flv|ts|mts|m2ts|3gp|ogv|mpg|mpeg)$/i;
const TIMING_SIDE_FILES = [".transcript.json", ".fillers.json", ".captions.vtt", ".skipped.json"];
const VPX: { name: "libvpx"; args: readonly string[] } = { name: "libvpx", args: ["-deadline", "realtime", "-cpu-used", "8", "-crf", "10"] };

/**
 * Kept spans on the picture's frame grid, each as many frames long as the
 * edited time it ends at asks for: picture and sound then keep the same length
 * through every cut (they don't drift apart by a part of a frame per cut), and
 * the whole is within half a frame of the kept time. Bounds sit half a frame
 * before a frame's time, so rounding never takes a frame in or out.
 */
export function onFrameGrid(keep: readonly Span[], fps: number): Span[] {
  const out: Span[] = [];
  let edited = 0;
  for (const span of keep) {
    const length = span.end - span.start;
    const frames = Math.round((edited + length) * fps) - Math.round(edited * fps);
    edited += length;
    if (frames <= 0) continue;
    const first = Math.round(span.start * fps);
    out.push({ start: Math.max(0, (first - 0.5) / fps), end: (first + frames - 0.5) / fps });
  }
  return out;
}

const isVideoPath = (path: string, soundOnly?: boolean) => !soundOnly && VIDEO_FILE.test(path);

/** Whether the sidecar renders edits of this file here. */
export async function canCutWithSidecar(path: string, soundOnly = false): Promise<boolean> {
  if (!inApp()) return false;
  const ext = extensionOf(path);
  if (!isVideoPath(path, soundOnly)) return AUDIO_ROWS.includes(ext);
  if (VIDEO_ROWS.includes(ext)) return true;
  return ext === "webm" && (await availableEncoders().catch(() => new Set<string>())).has("libvpx");
}

/** Whether an edit can be written in the file's own format. */
export async function canSaveFormat(path: string, soundOnly = false): Promise<boolean> {
  if (await canCutWithSidecar(path, soundOnly)) return true;
  const ext = extensionOf(path);
  // Sound the sidecar can't write (or any sound outside the app) may still be written by the browser.
  if (!isVideoPath(path, soundOnly)) return (await import("../browser/cut")).canWriteSound(ext);
  return !inApp() && (await import("../browser/formats")).outputFormatFor(ext) !== undefined;
}

/** An edit cut by the browser's own codecs: cuts and mutes only. */
async function cutInBrowser(source: string, target: string, keep: readonly Span[], options: SaveOptions): Promise<string> {
  const sound = options.sound ?? defaultSound();
  if (JSON.stringify(sound) !== JSON.stringify(defaultSound())) throw new Error(notHereText("sound"));
  if (pictureFilters(options.picture ?? defaultPicture()).length > 0) throw new Error(notHereText("picture"));
  const lib = library();
  const { cutWithWebCodecs } = await import("../browser/cut");
  const reader = await lib.openReader(source);
  let bytes: Uint8Array;
  try {
    bytes = await cutWithWebCodecs(reader, extensionOf(target), keep, {
      mutes: options.mutes ?? [],
      ...(options.signal ? { signal: options.signal } : {}),
      ...(options.onProgress ? { onProgress: options.onProgress } : {}),
    });
  } finally {
    await reader.close().catch(() => undefined);
  }
  // The browser's storage replaces a file only once the new one is whole.
  await lib.writeBlob(target, new Blob([bytes as BlobPart]));
  await libraryStore.changed();
  return joinPath(target);
}

const timingUnchanged = (options: SaveOptions) => (options.whole ?? false) && !speedChanged(options.sound?.speed ?? 1);

const abortError = () => new DOMException("Export cancelled.", "AbortError");

/**
 * Renders the edit of `source` into the absolute path `output` (a work copy the
 * caller owns): probe, the loudness pass as the first fifth of the progress,
 * then each encoder until one works. A cancel settles once the sidecar is gone.
 */
async function render(source: string, output: string, keep: readonly Span[], options: SaveOptions, scriptPath: string): Promise<void> {
  const lib = library();
  const signal = options.signal;
  const input = await lib.absolutePath!(source);
  const probe = await probeMedia(input, options.soundOnly, { signal });
  const sound = options.sound ?? defaultSound();
  const picture = options.picture ?? defaultPicture();
  const speed = sound.speed;
  const model = probe.hasAudio && sound.noise !== "off" ? await noiseModelFolder() : null;
  const cwd = model ?? undefined;
  const loudness = probe.hasAudio && sound.loudness;
  const progress = (from: number, to: number) => (fraction: number | undefined) =>
    options.onProgress?.(fraction === undefined ? undefined : from + (to - from) * fraction);

  // Runs one list, through a work file when the graph is too long for one argument.
  const run = async (args: string[], durationSecs: number, onProgress: (f: number | undefined) => void) => {
    const planned = graphThroughFile(args, await lib.absolutePath!(scriptPath));
    if (planned.script) await lib.writeText(scriptPath, planned.script.text);
    const started = startFfmpegSidecar(planned.args, { signal, durationSecs, onProgress, cwd, foreground: true });
    try {
      return await started.result;
    } catch (error) {
      await started.ended;
      throw error;
    }
  };

  const kept = keep.reduce((sum, span) => sum + span.end - span.start, 0);
  let mode: LoudnessMode = undefined;
  if (loudness) {
    const measuring = measureArgs({ input, keep, soundFilter: soundFilter(sound, probe.sampleRate, "measure", model !== null) });
    const measured = await run(measuring, kept, progress(0, 0.2));
    const found = measured.code === 0 ? parseLoudness(measured.stderr) : null;
    if (!found) throw new Error(measured.stderr.trim() || t("FFmpeg couldn't measure its sound."));
    mode = found;
  }
  const filters = pictureFilters(picture);
  const whole = options.whole ?? false;
  const copyVideo = whole && !speedChanged(speed) && filters.length === 0;
  if (probe.hasVideo && !copyVideo && probe.fps) keep = onFrameGrid(keep, probe.fps);
  const audioEncoders = await availableEncoders();
  const ext = extensionOf(output);
  let encoders: (H264Candidate | typeof VPX | undefined)[];
  if (!probe.hasVideo || copyVideo) encoders = [undefined];
  else if (ext === "webm") encoders = [VPX];
  else {
    encoders = await h264Encoders();
    if (encoders.length === 0) throw new Error(t("The bundled FFmpeg has no usable H.264 encoder."));
  }
  const filter = probe.hasAudio ? soundFilter(sound, probe.sampleRate, mode, model !== null) : "";
  let lastError = "";
  for (const encoder of encoders) {
    const request: CutRequest = {
      input,
      output,
      extension: ext,
      keep,
      mutes: options.mutes ?? [],
      hasVideo: probe.hasVideo,
      hasAudio: probe.hasAudio,
      ...(encoder ? { encoder } : {}),
      copyVideo,
      audioEncoders,
      ...(filter ? { soundFilter: filter } : {}),
      pictureFilters: filters,
      speed,
    };
    const result = await run(cutArgs(request), kept / speed, progress(loudness ? 0.2 : 0, 1));
    if (result.code === 0) {
      if (encoder && "id" in encoder) encoderWorked(encoder);
      return;
    }
    lastError = result.stderr.trim();
  }
  throw new Error(lastError || t("FFmpeg couldn't cut the file."));
}

/**
 * Renders the edit of the library file `source` into `target`: over the same
 * file through a work copy swapped in after success, or into a new file that
 * appears under its name only once whole. Answers where the result lies.
 */
export async function cutRecording(source: string, target: string, keep: readonly Span[], options: SaveOptions = {}): Promise<string> {
  if (keep.length === 0) throw new Error(t("Nothing would be left."));
  const lib = library();
  // Formats the sidecar can't write are refused by the argument lists, with their own sentence.
  if (!inApp() || lib.kind !== "disk" || !lib.absolutePath) return cutInBrowser(source, target, keep, options);
  if (options.signal?.aborted) throw abortError();
  const same = joinPath(source) === joinPath(target);
  const { work } = finalizingNames(target);
  const script = work + ".graph";
  markRecordingPending(target);
  try {
    await render(source, await lib.absolutePath(work), keep, options, script);
    if (options.signal?.aborted) throw abortError();
    if (same) return await libraryStore.swapIn(source, work);
    await lib.rename(work, target);
    await libraryStore.changed();
    return target;
  } finally {
    await lib.remove(work).catch(() => undefined);
    await lib.remove(script).catch(() => undefined);
    unmarkRecordingPending(target);
  }
}

interface SideFiles {
  transcript?: ReturnType<typeof retimeTranscript>;
  fillers?: ReturnType<typeof retimeTranscript>;
  captions?: ReturnType<typeof retimeCaptions>;
  skipped?: ReturnType<typeof retimeSkipped>;
}

/** The side files that follow an edit, moved onto the edited clock; none when they don't follow. */
async function retimedSideFiles(path: string, keep: readonly Span[], options: SaveOptions): Promise<SideFiles> {
  if ((options.captions ?? "shift") !== "shift") return {};
  const speed = options.sound?.speed ?? 1;
  const [transcript, fillers, cues, skipped] = await Promise.all([readTranscript(path), readFillers(path), readCaptions(path), readSkipped(path)]);
  const out: SideFiles = {};
  if (transcript) out.transcript = retimeTranscript(transcript, keep, speed);
  if (fillers) out.fillers = retimeTranscript(fillers, keep, speed);
  if (cues) out.captions = retimeCaptions(cues, keep, speed, transcriptWords(transcript ?? fillers));
  if (skipped.length) out.skipped = retimeSkipped(skipped, keep, speed);
  return out;
}

async function writeSideFiles(path: string, files: SideFiles): Promise<void> {
  if (files.transcript) await writeTranscript(path, files.transcript);
  if (files.fillers) await writeFillers(path, files.fillers);
  if (files.captions) await writeCaptions(path, files.captions);
  if (files.skipped) await writeSkipped(path, files.skipped);
}

async function retimedChapters(path: string, keep: readonly Span[], options: SaveOptions) {
  return chaptersAtSpeed(chaptersThroughCuts(await readChapters(path), keep), options.sound?.speed ?? 1);
}

const editedSeconds = (keep: readonly Span[], options: SaveOptions) =>
  keep.reduce((sum, span) => sum + span.end - span.start, 0) / (options.sound?.speed ?? 1);

/** Tells the projects that use the file; loaded lazily, as the project editor is a large module. */
async function tellProjects(path: string): Promise<void> {
  const { markMediaChanged } = await import("../project-editor");
  await markMediaChanged(path);
}

/** Saves the edit over the file at `path` and answers its path. */
export async function saveOver(path: string, keep: readonly Span[], options: SaveOptions = {}): Promise<string> {
  const unchanged = timingUnchanged(options);
  const chapters = await retimedChapters(path, keep, options);
  const side = unchanged ? {} : await retimedSideFiles(path, keep, options);
  const saved = await cutRecording(path, path, keep, options);
  // The old version's thumbnails and waveform no longer match what is on disk.
  previewStore.forget(saved);
  const lib = library();
  for (const suffix of sideSuffixes) {
    if (unchanged && TIMING_SIDE_FILES.includes(suffix)) continue;
    if (await lib.exists(saved + suffix)) await lib.remove(saved + suffix);
  }
  await writeSideFiles(saved, side);
  await writeChapters(saved, chapters, editedSeconds(keep, options));
  await libraryStore.changed();
  await tellProjects(saved).catch((error: unknown) => console.warn("Couldn't tell the projects using " + saved + ".", error));
  return saved;
}

/** Saves the edit as a new file named `name` beside the original and answers its path. */
export async function saveAsCopy(path: string, name: string, keep: readonly Span[], options: SaveOptions = {}): Promise<string> {
  const problem = nameProblem(name);
  if (problem) throw new Error(problem);
  const ext = (await canSaveFormat(path, options.soundOnly)) ? extensionOf(path) : "m4a";
  const target = await uniquePath(joinPath(parentPath(path), `${name.trim()}.${ext}`));
  const unchanged = timingUnchanged(options);
  const chapters = await retimedChapters(path, keep, options);
  const side = unchanged ? {} : await retimedSideFiles(path, keep, options);
  const saved = await cutRecording(path, target, keep, options);
  const lib = library();
  if (unchanged) {
    for (const suffix of TIMING_SIDE_FILES) {
      if (await lib.exists(path + suffix)) await lib.writeText(saved + suffix, await lib.readText(path + suffix));
    }
  } else await writeSideFiles(saved, side);
  await writeChapters(saved, chapters, editedSeconds(keep, options));
  await libraryStore.changed();
  return saved;
}

