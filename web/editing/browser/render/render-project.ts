// A project exported in the browser: the same plan as the desktop export,
// every frame drawn and encoded with the webview's codecs into a file of the
// browser's library, with subtitles and chapters inside and the side files
// beside it. Nothing is left behind when it fails or is cancelled.
import { t } from "../../../i18n/index";
import { library, uniquePath } from "../../../library/library";
import { libraryStore } from "../../../library/library-store";
import { EXPORTED, joinPath } from "../../../library/paths";
import { embeddedTracks, exportFileName, planCaptionCues, scaledSize, videoKbps, writeSideFiles, type ExportOptions, type ExportResult } from "../../export/export-project";
import { chapterList, pieceStarts } from "../../export/join-graph";
import { allFinite } from "../../export/numbers";
import { loadFonts } from "../../player/fonts";
import { mediaNeeded, type BrowserFormat } from "../../player/render-plan";
import { openCaptionFonts, sceneForRender } from "../../player/render-scene";
import { bakePlan, planTimeline, type BakePlan } from "../../project/bake-plan";
import { isScene, sceneById } from "../../project/items";
import type { Bake, Project } from "../../project/model";
import { captionTextStyle } from "../../project/tables";
import { browserSupport, formatForSize } from "./browser-support";
import { findMediaInBrowser, openMedia } from "./media";
import { openRenderWriter, renderTarget } from "./output";
import { renderFrames } from "./render-frames";

const forbidden = /[\\/:*?"<>|]/g;

/** Texts of the plan's refusals here: none when the project can be exported in this browser. */
export async function exportRefusals(project: Project, bake: Bake): Promise<string[]> {
  if (!bakePlan(project, bake).pieces.length) return [];
  const support = await browserSupport();
  return support.reason ? [support.reason] : [];
}

/** The project with its scenes as they are drawn: animated titles expanded, burned-in captions added. */
function drawnProject(project: Project, burnIn: boolean): Project {
  if (!burnIn) return project;
  return { ...project, flow: { ...project.flow, nodes: project.flow.nodes.map((node) => (isScene(node) ? sceneForRender(project, node, true) : node)) } };
}

/** Waits for the fonts every title of the plan's scenes uses. */
async function titleFonts(project: Project, plan: BakePlan): Promise<void> {
  for (const piece of plan.pieces) {
    const scene = piece.kind === "scene" ? sceneById(project, piece.node) : undefined;
    for (const track of scene?.timeline.video ?? []) {
      for (const item of track.items) if (item.kind === "title") await loadFonts({ ...captionTextStyle, ...item.style }, item.text ?? "");
    }
  }
  if (typeof document !== "undefined") await document.fonts.ready;
}

const stopped = (signal?: AbortSignal) => {
  if (signal?.aborted) throw signal.reason ?? new DOMException(t("Cancelled."), "AbortError");
};

export async function renderProjectInBrowser(project: Project, bake: Bake, options: ExportOptions = {}): Promise<ExportResult> {
  const { signal } = options;
  const report = (stage: string, fraction: number) => options.onProgress?.({ stage, fraction });
  report(t("Getting ready"), 0);
  if (!allFinite(project) || !allFinite(bake)) throw new Error(t("This project file is damaged."));
  const plan = bakePlan(project, bake);
  if (!plan.pieces.length) throw new Error(t("There's nothing to export yet."));
  // The program exports with the sidecar; said before any media is opened.
  if (library().kind === "disk") throw new Error(t("Rendering in the browser is for the web app."));
  const warnings = [...plan.warnings];
  const support = await browserSupport();
  const short = options.height ?? Math.min(bake.video.width, bake.video.height);
  const size = { ...scaledSize(project.settings, short), fps: bake.video.fps };
  const burnIn = bake.captions.openCaptions === "as-styled";
  if (burnIn) await openCaptionFonts(project);
  const drawn = drawnProject(project, burnIn);
  const show = planTimeline(plan);
  const need = mediaNeeded(drawn, show);
  const found = await findMediaInBrowser(project, [...need.videos, ...need.images, ...need.sounds], signal);
  const chosen = await formatForSize(support, size.width, size.height, size.fps);
  if ("refusal" in chosen) throw new Error(chosen.refusal);
  const format: BrowserFormat = chosen.format;
  stopped(signal);

  report(t("Loading media"), 0.01);
  // Clips play their own sound unless their file has none.
  const media = await openMedia(project, found.files, found.silent, { ...need, sounds: [...need.sounds, ...need.videos] });
  let path: string | undefined;
  try {
    report(t("Drawing titles, images and cards"), 0.03);
    await titleFonts(drawn, plan);
    const chapters = bake.chapters ? chapterList(project, plan) : [];
    const cueTracks = planCaptionCues(project, plan, (id) => sceneById(project, id));
    const embedded = embeddedTracks(bake, cueTracks);
    stopped(signal);

    const lib = library();
    if (!(await lib.exists(EXPORTED))) await lib.mkdir(EXPORTED);
    const stem = exportFileName(bake, project).replace(/\.mp4$/, "").replace(forbidden, "-");
    path = await uniquePath(joinPath(EXPORTED, `${stem}.${format.container}`));
    const writer = await openRenderWriter(path);
    const target = renderTarget(writer, { container: format.container, chapters: { title: project.name, marks: chapters, duration: plan.duration } });
    const starts = pieceStarts(plan);
    await renderFrames({
      project: drawn,
      show,
      size,
      format,
      media,
      silent: found.silent,
      filters: support.filters,
      videoKbps: videoKbps(size.width, size.height, size.fps, bake.video.quality),
      audioKbps: bake.audio.bitrateKbps,
      captions: embedded.map(({ track, cues }) => ({ language: track.language, label: track.label, cues })),
      target,
      signal,
      onFrame: (done, frames, time) => {
        let part = 0;
        starts.forEach((start, i) => {
          if (start <= time) part = i;
        });
        report(t("Exporting part {k + 1} of {plan.pieces.length}", [part + 1, plan.pieces.length]), 0.05 + (0.93 * done) / frames);
      },
    });
    if (target.chaptersLost()) {
      warnings.push(t("The chapters couldn't be added to the video file, so they're saved next to it, where Post to… can still use them. To have them in the file, export in the Velmora app."));
    }
    stopped(signal);
    report(t("Putting it together"), 0.98);
    await writeSideFiles(path, project, plan, chapters, embedded[0]?.cues, cueTracks);
    report(t("Done"), 1);
    void libraryStore.changed();
    return { path, warnings: [...new Set(warnings)] };
  } catch (error) {
    if (path !== undefined) await removeOutput(path);
    throw error;
  } finally {
    await media.close();
  }
}

/** Removes a render's unfinished file and any side file written beside it. */
export async function removeOutput(path: string): Promise<void> {
  const lib = library();
  for (const file of [path, `${path}.chapters.json`, `${path}.captions.vtt`, `${path}.caption-tracks.json`]) {
    if (await lib.exists(file).catch(() => false)) await lib.remove(file).catch(() => undefined);
  }
}
