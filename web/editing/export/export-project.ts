// A project exported as one MP4 file: each piece of the plan rendered into a
// section of its own in a hidden work folder, then joined, and only then moved
// into the Exported folder under a free name.
import { t } from "../../i18n/index";
import { encoderHasWorked, encoderWorked, h264Encoders } from "../../base/ffmpeg/encoders";
import type { H264Candidate } from "../../base/ffmpeg/player";
import { diskPath, library, uniquePath } from "../../library/library";
import { isLibraryPath } from "../../library/library-paths";
import { nameProblem } from "../../library/names";
import { EXPORTED, joinPath } from "../../library/paths";
import { toWebVtt, type CaptionCue } from "../../library/webvtt";
import { bakePlan, type BakePlan } from "../project/bake-plan";
import { assetById, isScene, sceneById, sceneLength, stepById } from "../project/items";
import type { Asset, Bake, Project, QuestionStep, SceneStep } from "../project/model";
import { sceneCaptionCues } from "../project/scene-captions";
import { openCaptionFonts, sceneForRender } from "../player/render-scene";
import { backgroundPictures } from "./background";
import { cardSectionGraph } from "./card-graph";
import { chapterList, chaptersFile, concatList, joinGraph, pieceStarts, type CaptionFile } from "./join-graph";
import { allFinite, pictureFileName } from "./numbers";
import { drawCardPicture, drawScenePictures, drawUnderPictures } from "./pictures";
import { ExportError, runGraph, type WorkFolder } from "./run-graph";
import { sceneSectionGraph } from "./scene-graph";
import { silentVideos } from "./silent-videos";
import type { RenderSettings, UnderPicture } from "./settings";

export { ExportError } from "./run-graph";
export { silentVideos } from "./silent-videos";

export interface ExportProgress {
  stage: string;
  fraction: number;
}

export interface ExportOptions {
  signal?: AbortSignal;
  onProgress?: (progress: ExportProgress) => void;
  /** The short side of the video; the bake's when absent. */
  height?: number;
  /** Hears every FFmpeg argument list the export runs (benchmarks replay them). */
  record?: (args: string[]) => void;
}

export interface ExportResult {
  path: string;
  warnings: string[];
}

/** Where unfinished exports live; every export removes what an ended program left here. */
export const WORK_ROOT = "render.work";

const even = (value: number) => Math.max(2, 2 * Math.round(value / 2));
const qualities = { draft: 0.05, standard: 0.1, high: 0.16 } as const;

/** The frame scaled so its short side is `short`, sides even. */
export function scaledSize(frame: { width: number; height: number }, short: number) {
  const k = short / Math.min(frame.width, frame.height);
  return { width: even(frame.width * k), height: even(frame.height * k) };
}

/** The bit rate of a video of that size, rate and quality, in kb/s. */
export const videoKbps = (width: number, height: number, fps: number, quality: string): number =>
  Math.round((width * height * fps * (Object.hasOwn(qualities, quality) ? qualities[quality as keyof typeof qualities] : qualities.standard)) / 1000);

const forbidden = /[\\/:*?"<>|]/g;

/** The exported file's name from the bake's pattern; a name the library would refuse or hide falls back to the project's. */
export function exportFileName(bake: Bake, project: Project): string {
  const fromPattern = (bake.fileName ?? "").replace("{project}", project.name).replace(forbidden, "-");
  for (const stem of [fromPattern, project.name.replace(forbidden, "-"), "Video"]) {
    if (nameProblem(`${stem}.mp4`) === undefined) return `${stem.trim()}.mp4`;
  }
  return "Video.mp4";
}

/** Every asset the plan shows or plays. */
export function assetsOfPlan(project: Project, plan: BakePlan): Asset[] {
  const ids = new Set<string>();
  for (const piece of plan.pieces) {
    const step = stepById(project, piece.node);
    if (piece.kind === "scene" && isScene(step)) {
      for (const track of [...step.timeline.video, ...step.timeline.audio]) for (const item of track.items) if (item.asset) ids.add(item.asset);
    } else if (piece.kind === "card" && step?.type === "interaction") {
      const backdrop = (step as QuestionStep).backdrop;
      if (typeof backdrop === "object" && backdrop !== null && "image" in backdrop) ids.add(backdrop.image);
    }
  }
  for (const span of plan.soundtracks) {
    const track = project.soundtracks.find((s) => s.id === span.soundtrack);
    if (track) ids.add(track.asset);
  }
  return [...ids].map((id) => assetById(project, id) ?? ({ id, kind: "video", name: "" } as Asset));
}

/** Checks that every asset's file is in the library; answers their disk paths. */
export async function locateMedia(assets: readonly Asset[]): Promise<Map<string, string>> {
  const lib = library();
  const found = new Map<string, string>();
  const missing: string[] = [];
  // Asked all at once: a project with many files would otherwise wait for each answer in turn.
  const located = await Promise.all(assets.map(async (asset) => {
    const path = asset.local?.path;
    return isLibraryPath(path) && (await lib.exists(path)) ? diskPath(path) : null;
  }));
  assets.forEach((asset, i) => {
    const disk = located[i];
    if (disk) found.set(asset.id, disk);
    else missing.push(asset.name || t("a file"));
  });
  if (missing.length) throw new ExportError(t("Some media is missing: {list}.", [missing.join(", ")]));
  return found;
}

/** A new work folder; what earlier exports left behind goes first. */
export async function newWorkFolder(clearLeftovers: boolean): Promise<WorkFolder> {
  const lib = library();
  if (clearLeftovers && (await lib.exists(WORK_ROOT))) {
    for (const entry of await lib.list(WORK_ROOT)) await lib.remove(entry.path).catch(() => undefined);
  }
  const path = joinPath(WORK_ROOT, crypto.randomUUID());
  await lib.mkdir(path);
  return { path, disk: await diskPath(path) };
}

export async function removeWorkFolder(work: WorkFolder): Promise<void> {
  await library()
    .remove(work.path)
    .catch(() => undefined);
}

const checkAbort = (signal?: AbortSignal) => {
  if (signal?.aborted) throw signal.reason ?? new DOMException("Cancelled.", "AbortError");
};

/** The caption tracks' cues in the plan's pieces, moved to plan time, in seconds. */
export function planCaptionCues(project: Project, plan: BakePlan, scenes: (id: string) => SceneStep | undefined) {
  const starts = pieceStarts(plan);
  return project.captions.map((track) => {
    const cues: CaptionCue[] = [];
    plan.pieces.forEach((piece, i) => {
      const scene = piece.kind === "scene" ? scenes(piece.node) : undefined;
      if (!scene) return;
      for (const cue of sceneCaptionCues(project, track, scene)) {
        const from = Math.max(0, cue.start);
        const to = Math.min(piece.duration, cue.end);
        if (to > from) cues.push({ start: (from + starts[i]!) / 1e6, end: (to + starts[i]!) / 1e6, text: cue.text });
      }
    });
    return { track, cues };
  });
}

/** The caption tracks a bake embeds, with their cues. */
export function embeddedTracks(bake: Bake, tracks: ReturnType<typeof planCaptionCues>) {
  const embed = bake.captions.embed;
  return tracks.filter(({ track, cues }) => cues.length && (embed === "all" || (Array.isArray(embed) && embed.includes(track.id))));
}

/** Beside an exported video: its chapters, the first embedded caption track, and every caption track with cues. */
export async function writeSideFiles(
  path: string,
  project: Project,
  plan: BakePlan,
  chapters: readonly { at: number; title: string }[],
  firstCues: readonly CaptionCue[] | undefined,
  tracks: ReturnType<typeof planCaptionCues>,
): Promise<void> {
  const lib = library();
  await lib.writeText(`${path}.chapters.json`, JSON.stringify({ title: project.name, duration: plan.duration, chapters }));
  if (firstCues) await lib.writeText(`${path}.captions.vtt`, toWebVtt(firstCues));
  const withCues = tracks.filter((c) => c.cues.length);
  if (withCues.length) {
    await lib.writeText(
      `${path}.caption-tracks.json`,
      JSON.stringify(withCues.map(({ track, cues }) => ({ language: track.language, label: track.label, vtt: toWebVtt(cues) }))),
    );
  }
}

export async function exportProject(project: Project, bake: Bake, options: ExportOptions = {}): Promise<ExportResult> {
  const { signal } = options;
  const report = (stage: string, fraction: number) => options.onProgress?.({ stage, fraction });
  report(t("Getting ready"), 0);
  if (!allFinite(project) || !allFinite(bake)) throw new ExportError(t("This project file is damaged."));
  const plan = bakePlan(project, bake);
  if (!plan.pieces.length) throw new ExportError(t("There's nothing to export yet."));
  const warnings = [...plan.warnings];

  const burnIn = bake.captions.openCaptions === "as-styled";
  if (burnIn) await openCaptionFonts(project);
  const rendered = new Map<string, SceneStep>();
  const sceneFor = (id: string) => {
    if (!rendered.has(id)) {
      const scene = sceneById(project, id);
      if (scene) rendered.set(id, sceneForRender(project, scene, burnIn));
    }
    return rendered.get(id);
  };

  const short = options.height ?? Math.min(bake.video.width, bake.video.height);
  const size = { ...scaledSize(project.settings, short), fps: bake.video.fps };
  const assets = assetsOfPlan(project, plan);
  const media = await locateMedia(assets);
  checkAbort(signal);
  const silent = await silentVideos(assets, media, signal);

  const lib = library();
  const work = await newWorkFolder(true);
  try {
    report(t("Drawing titles, images and cards"), 0.02);
    for (const piece of plan.pieces) {
      const scene = piece.kind === "scene" ? sceneFor(piece.node) : undefined;
      if (scene) await drawScenePictures(project, scene, size, work);
    }
    await drawUnderPictures(project, plan, size, work);

    let candidates = await h264Encoders();
    if (!candidates.length) throw new ExportError(t("This copy of ffmpeg has no H.264 encoder."));
    const rates = { videoKbps: videoKbps(size.width, size.height, size.fps, bake.video.quality), audioKbps: bake.audio.bitrateKbps };
    const settingsFor = (encoder: H264Candidate): RenderSettings => ({
      project,
      size,
      file: (asset) => media.get(asset)!,
      silent,
      image: (key) => `${work.disk}/${pictureFileName(key)}`,
      workFile: (name) => `${work.disk}/${name}`,
      encoder,
      ...rates,
    });

    const total = plan.pieces.reduce((sum, piece) => sum + piece.duration, 0) || 1;
    let done = 0;
    const sections: string[] = [];
    let lastScene: string | undefined;
    for (let i = 0; i < plan.pieces.length; i++) {
      checkAbort(signal);
      const piece = plan.pieces[i]!;
      const stage = t("Exporting part {k + 1} of {plan.pieces.length}", [i + 1, plan.pieces.length]);
      const onProgress = (fraction: number) => report(stage, 0.05 + (0.85 * (done + fraction * piece.duration)) / total);
      onProgress(0);
      const output = `${work.disk}/section-${i}.mp4`;
      let build: (encoder: H264Candidate) => ReturnType<typeof sceneSectionGraph>;
      if (piece.kind === "card") {
        const step = stepById(project, piece.node) as QuestionStep | undefined;
        const key = `card-${i}-${piece.node}`;
        const hold = (step?.backdrop ?? "hold") === "hold";
        const heldFrom = hold ? lastScene : undefined;
        await drawCardPicture(project, step, piece.showAnswer, size, key, work, media, heldFrom !== undefined);
        build = (encoder) => cardSectionGraph(settingsFor(encoder), piece, key, heldFrom);
      } else {
        const scene = sceneFor(piece.node)!;
        const under: UnderPicture[] = backgroundPictures(project, plan, i);
        build = (encoder) => sceneSectionGraph(settingsFor(encoder), scene, piece, under);
      }
      for (let c = 0; ; c++) {
        const encoder = candidates[c]!;
        const graph = build(encoder);
        try {
          await runGraph(graph, `section-${i}`, work, output, { signal, onProgress, duration: piece.duration, record: options.record });
          warnings.push(...graph.warnings);
          encoderWorked(encoder);
          if (i === 0) candidates = [encoder];
          break;
        } catch (error) {
          if (!(error instanceof ExportError) || i > 0 || c + 1 >= candidates.length) throw error;
        }
      }
      sections.push(output);
      if (piece.kind === "scene") lastScene = output;
      done += piece.duration;
    }

    checkAbort(signal);
    report(t("Putting it together"), 0.9);
    await lib.writeText(joinPath(work.path, "sections.txt"), concatList(sections));
    const cueTracks = planCaptionCues(project, plan, (id) => sceneById(project, id));
    const captionFiles: (CaptionFile & { cues: CaptionCue[] })[] = [];
    for (const { track, cues } of embeddedTracks(bake, cueTracks)) {
      const name = `captions-${captionFiles.length}.vtt`;
      await lib.writeText(joinPath(work.path, name), toWebVtt(cues));
      captionFiles.push({ file: `${work.disk}/${name}`, language: track.language, label: track.label, cues });
    }
    const chapters = bake.chapters ? chapterList(project, plan) : [];
    const chapterText = chaptersFile(chapters, plan.duration);
    if (chapterText !== undefined) await lib.writeText(joinPath(work.path, "chapters.txt"), chapterText);

    const graph = joinGraph({
      project,
      plan,
      sections,
      concatList: `${work.disk}/sections.txt`,
      media: (asset) => media.get(asset)!,
      silent,
      captions: captionFiles,
      ...(chapterText !== undefined ? { chapters: `${work.disk}/chapters.txt` } : {}),
      encoder: candidates[0]!,
      rates,
      fps: size.fps,
    });
    const joined = `${work.disk}/joined.mp4`;
    await runGraph(graph, "join", work, joined, {
      signal,
      duration: plan.duration,
      onProgress: (fraction) => report(t("Putting it together"), 0.9 + 0.1 * fraction),
      record: options.record,
    });
    checkAbort(signal);

    if (!(await lib.exists(EXPORTED))) await lib.mkdir(EXPORTED);
    const path = await uniquePath(joinPath(EXPORTED, exportFileName(bake, project)));
    await lib.rename(joinPath(work.path, "joined.mp4"), path);
    await writeSideFiles(path, project, plan, chapters, captionFiles[0]?.cues, cueTracks);
    report(t("Done"), 1);
    return { path, warnings: [...new Set(warnings)] };
  } finally {
    await removeWorkFolder(work);
  }
}

export interface SceneSectionOptions {
  output: string;
  quality?: "draft" | "standard" | "high";
  audioKbps?: number;
  fragmented?: boolean;
  media?: Map<string, string>;
  signal?: AbortSignal;
  onProgress?: (fraction: number) => void;
  /** Hears the FFmpeg argument list before it runs (benchmarks replay it). */
  record?: (args: string[]) => void;
}

/** One scene rendered alone into `options.output` (sharing); answers the warnings. */
export async function renderSceneSection(
  project: Project,
  scene: SceneStep,
  size: { width: number; height: number; fps: number },
  under: UnderPicture[],
  options: SceneSectionOptions,
): Promise<string[]> {
  if (!allFinite(project)) throw new ExportError(t("This project file is damaged."));
  const d = sceneLength(scene);
  if (!(d > 0)) throw new ExportError(t("There's nothing to render yet."));
  const ids = new Set<string>();
  for (const track of [...scene.timeline.video, ...scene.timeline.audio]) for (const item of track.items) if (item.asset) ids.add(item.asset);
  for (const pic of under) ids.add(pic.asset);
  const assets = [...ids].map((id) => assetById(project, id) ?? ({ id, kind: "video", name: "" } as Asset));
  const media = options.media ?? (await locateMedia(assets));
  const silent = await silentVideos(assets, media, options.signal);
  const rendered = sceneForRender(project, scene, false);
  const work = await newWorkFolder(false);
  try {
    await drawScenePictures(project, rendered, size, work);
    for (const pic of under) if (pic.kind === "image") await drawUnderPictures(project, undefined, size, work, pic.soundtrack);
    const candidates = await h264Encoders();
    const quality = options.quality ?? "standard";
    for (let c = 0; c < candidates.length; c++) {
      const encoder = candidates[c]!;
      const settings: RenderSettings = {
        project,
        size,
        file: (asset) => media.get(asset)!,
        silent,
        image: (key) => `${work.disk}/${pictureFileName(key)}`,
        workFile: (name) => `${work.disk}/${name}`,
        encoder,
        videoKbps: videoKbps(size.width, size.height, size.fps, quality),
        audioKbps: options.audioKbps ?? 128,
        fragmented: !!options.fragmented,
      };
      const graph = sceneSectionGraph(settings, rendered, { duration: d }, under);
      graph.output.push("-f", "mp4");
      const workedBefore = encoderHasWorked(encoder);
      try {
        await runGraph(graph, "scene", work, options.output, { signal: options.signal, onProgress: options.onProgress, duration: d, record: options.record });
        encoderWorked(encoder);
        return graph.warnings;
      } catch (error) {
        if (!(error instanceof ExportError) || workedBefore || c + 1 >= candidates.length) throw error;
      }
    }
    throw new ExportError(t("Couldn't make the video."));
  } finally {
    await removeWorkFolder(work);
  }
}
