// One scene rendered alone in the browser, for sharing: H.264 in a fragmented
// MP4 so it can be read while it arrives, over the background pictures the
// scene would have under it; and a background track's sound copied on its own.
import { Conversion, Mp4OutputFormat, Output, StreamTarget, type StreamTargetChunk } from "mediabunny";
import { notHereText } from "../../../base/platform";
import { t } from "../../../i18n/index";
import { library } from "../../../library/library";
import { videoKbps } from "../../export/export-project";
import { allFinite } from "../../export/numbers";
import type { UnderPicture } from "../../export/settings";
import type { UnderState } from "../../player/frame-state";
import { mediaNeeded } from "../../player/render-plan";
import { sceneForRender } from "../../player/render-scene";
import { assetById, sceneLength } from "../../project/items";
import type { Project, SceneStep } from "../../project/model";
import { readyAacEncoding } from "../aac-encoder";
import { runConversion } from "../run-conversion";
import { openInput } from "../reader-source";
import { browserSupport, formatForSize } from "./browser-support";
import { findMediaInBrowser, openMedia, silentVideos } from "./media";
import { openRenderWriter, renderTarget } from "./output";
import { renderFrames } from "./render-frames";

/** The background pictures at `at` into a scene rendered alone: moved on after their hold, wrapped when looping, else held at the end. */
export function sceneUnder(project: Project, under: readonly UnderPicture[], at: number): UnderState[] {
  return under.map((picture) => {
    let position = picture.kind === "image" ? 0 : picture.position + Math.max(0, at - picture.hold);
    const length = assetById(project, picture.asset)?.duration;
    if (picture.kind === "video" && length !== undefined && length > 0 && position >= length) position = picture.loop ? position % length : Math.max(0, length - 1_000);
    return { soundtrack: picture.soundtrack, asset: picture.asset, fit: picture.fit, position, playing: true };
  });
}

export interface SectionOptions {
  /** The library path the section is written to. */
  output: string;
  quality?: "draft" | "standard" | "high";
  audioKbps?: number;
  /** Asset id → library path, when already found. */
  media?: ReadonlyMap<string, string>;
  signal?: AbortSignal;
  onProgress?: (fraction: number) => void;
}

export async function renderSectionInBrowser(
  project: Project,
  scene: SceneStep,
  size: { width: number; height: number; fps: number },
  under: readonly UnderPicture[],
  options: SectionOptions,
): Promise<{ warnings: string[] }> {
  if (!allFinite(project)) throw new Error(t("This project file is damaged."));
  const duration = sceneLength(scene);
  if (!(duration > 0)) throw new Error(t("There's nothing to render yet."));
  const support = await browserSupport();
  if (!support.sections) throw new Error(notHereText("render", undefined, t("it can't encode the H.264 video and audio that a shared project needs")));
  const chosen = await formatForSize(support, size.width, size.height, size.fps, ["avc"]);
  if ("refusal" in chosen) throw new Error(chosen.refusal);
  const rendered = sceneForRender(project, scene, false);
  const drawn: Project = { ...project, flow: { ...project.flow, nodes: project.flow.nodes.map((node) => (node.id === scene.id ? rendered : node)) } };
  const show = { visits: [{ kind: "scene" as const, key: "0", node: scene.id, start: 0, duration }], runs: [], duration };
  const need = mediaNeeded(drawn, show);
  const images = [...need.images, ...under.filter((u) => u.kind === "image").map((u) => u.asset)];
  const videos = [...need.videos, ...under.filter((u) => u.kind === "video").map((u) => u.asset)];
  const ids = [...videos, ...images, ...need.sounds];
  const found = options.media
    ? { files: new Map(options.media), silent: await silentVideos(project, options.media, options.signal) }
    : await findMediaInBrowser(project, ids, options.signal);
  const media = await openMedia(project, found.files, found.silent, { videos, images, sounds: [...need.sounds, ...need.videos] });
  try {
    const writer = await openRenderWriter(options.output);
    await renderFrames({
      project: drawn,
      show,
      size,
      format: { container: "mp4", video: "avc", audio: support.sections },
      media,
      silent: found.silent,
      filters: support.filters,
      videoKbps: videoKbps(size.width, size.height, size.fps, options.quality ?? "standard"),
      audioKbps: options.audioKbps ?? 128,
      underAt: (time) => sceneUnder(project, under, time),
      target: renderTarget(writer, { container: "mp4", fragmented: true }),
      ...(options.signal ? { signal: options.signal } : {}),
      onFrame: (done, frames) => options.onProgress?.(done / frames),
    });
    return { warnings: [] };
  } finally {
    await media.close();
  }
}

/** A background track's sound alone, re-encoded for a shared project into an MP4 with its index at the end. */
export async function copySoundInBrowser(path: string, output: string, options: { kbps: number; signal?: AbortSignal }): Promise<void> {
  await readyAacEncoding();
  const support = await browserSupport();
  const reader = await library().openReader(path);
  const input = openInput(reader);
  try {
    const writer = await openRenderWriter(output);
    const stream = new WritableStream<StreamTargetChunk>({
      write: (chunk) => writer.writeAt(chunk.position, chunk.data),
      close: () => writer.close(),
      abort: async () => {
        await (writer.abort?.() ?? writer.close()).catch(() => undefined);
      },
    });
    const out = new Output({ format: new Mp4OutputFormat({ fastStart: false }), target: new StreamTarget(stream) });
    const conversion = await Conversion.init({
      input,
      output: out,
      video: { discard: true },
      audio: { codec: support.sections ?? "aac", numberOfChannels: 2, sampleRate: 48_000, bitrate: options.kbps * 1000, forceTranscode: true },
    });
    if (!conversion.isValid) {
      await out.cancel().catch(() => undefined);
      throw new Error(t("This browser couldn't copy a background track."));
    }
    await runConversion(conversion, options.signal);
  } finally {
    input.dispose();
    await reader.close();
  }
}
