// New projects: empty ones, scenes made from one medium or from a take
// folder, and the timeline of a project made from a list of parts.
import { t } from "../../i18n/index";
import { baseName, joinPath } from "../../library/paths";
import type { TakeRecord } from "../../library/take-file";
import { newId, US, type Asset, type Bake, type Item, type OutputMode, type Project, type ProjectSettings, type SceneStep, type Timeline, type Track } from "./model";

export const defaultSettings = (): ProjectSettings => ({ width: 1920, height: 1080, fps: 30, background: "#000000" });

/** The default box of a camera recording placed over a screen recording. */
export const cameraBox = () => ({ x: 0.72, y: 0.7, width: 0.25, height: 0.25, fit: "cover" as const, radius: 0.06 });

/** The "Full video" export recipe for a frame. */
export function defaultBake(settings: Pick<ProjectSettings, "width" | "height" | "fps">): Bake {
  return {
    id: newId(),
    name: t("Full video"),
    path: { kind: "route" },
    interactions: { mode: "card", card: { question: 5 * US, answer: 4 * US } },
    video: { width: settings.width, height: settings.height, fps: settings.fps, quality: "standard" },
    audio: { bitrateKbps: 160 },
    captions: { embed: "all", openCaptions: "as-styled" },
    chapters: true,
    format: "mp4",
    fileName: "{project}",
  };
}

export const emptyTrack = (name: string): Track => ({ id: newId(), name, items: [], transitions: [] });

export function emptyScene(name: string, audio = false): SceneStep {
  const timeline: Timeline = { video: [emptyTrack("V1")], audio: audio ? [emptyTrack("A1")] : [], markers: [] };
  return { id: newId(), type: "scene", name, exits: {}, timeline };
}

export function newProject(name: string, settings: ProjectSettings = defaultSettings(), mode: OutputMode = "render"): Project {
  const scene = emptyScene(t("Scene 1"));
  return {
    format: "velmora-project",
    schema: 1,
    id: newId(),
    revision: 0,
    name,
    updatedAt: new Date().toISOString(),
    settings: { ...settings },
    assets: [],
    captions: [],
    flow: { start: scene.id, nodes: [scene], variables: [], viewer: { seek: "free", chapters: true } },
    output: { mode, route: {} },
    bakes: [defaultBake(settings)],
    soundtracks: [],
  };
}

/** A scene holding one medium from 0. */
export function sceneForMedia(asset: Asset, name: string = asset.name): SceneStep {
  const scene = emptyScene(name, asset.kind === "audio");
  const base = { id: newId(), start: 0, asset: asset.id };
  let item: Item;
  if (asset.kind === "image") item = { ...base, kind: "image", duration: 5 * US, fitScene: true };
  else if (asset.kind === "video") item = { ...base, kind: "clip", duration: asset.duration || 5 * US, sourceIn: 0 };
  else item = { ...base, kind: "sound", duration: asset.duration || 5 * US, sourceIn: 0 };
  (asset.kind === "audio" ? scene.timeline.audio[0]! : scene.timeline.video[0]!).items.push(item);
  return scene;
}

/** A scene of a take folder's tracks, with their new assets: the camera on V2 over the screen on V1. */
export function sceneFromTake(take: TakeRecord, folder: string): { scene: SceneStep; assets: Asset[] } {
  const scene = emptyScene(baseName(folder));
  const hasCamera = take.tracks.some((track) => track.role === "camera");
  if (hasCamera) scene.timeline.video.push(emptyTrack("V2"));
  const first = Math.min(...take.tracks.map((track) => track.startedAtMs));
  const assets: Asset[] = [];
  for (const track of take.tracks) {
    const asset: Asset = {
      id: newId(),
      kind: "video",
      name: track.file,
      local: { path: joinPath(folder, track.file) },
      hasAudio: track.audio !== "none",
      duration: track.durationMs * 1000,
    };
    assets.push(asset);
    const clip: Item = {
      id: newId(),
      kind: "clip",
      start: Math.round((track.startedAtMs - first) * 1000),
      duration: track.durationMs * 1000,
      asset: asset.id,
      sourceIn: 0,
    };
    if (track.role === "camera") {
      clip.transform = cameraBox();
      scene.timeline.video[1]!.items.push(clip);
    } else scene.timeline.video[0]!.items.push(clip);
  }
  for (const track of scene.timeline.video) track.items.sort((a, b) => a.start - b.start);
  return { scene, assets };
}

export type PartsTiming = { kind: "each"; seconds: number } | { kind: "music" } | { kind: "own" };

/** The timeline of a project made from pictures and videos shown one after another, with optional music under them. */
export function partsTimeline(
  parts: readonly Asset[],
  timing: PartsTiming,
  music?: Asset,
  clipSound = true,
  loop = false,
): Timeline {
  const video = emptyTrack("V1");
  const own = (asset: Asset) => (asset.kind === "image" || !asset.duration ? 5 * US : asset.duration);
  let at = 0;
  for (const part of parts) {
    let length: number;
    if (timing.kind === "each") length = Math.round(timing.seconds * US);
    else if (timing.kind === "music" && music?.duration) length = Math.round(music.duration / parts.length);
    else length = own(part);
    if (timing.kind !== "own" && part.kind === "video" && part.duration) length = Math.min(length, part.duration);
    if (length <= 0) continue;
    const base = { id: newId(), start: at, duration: length, asset: part.id };
    video.items.push(part.kind === "image" ? { ...base, kind: "image" } : { ...base, kind: "clip", sourceIn: 0, ...(clipSound ? {} : { volume: 0 }) });
    at += length;
  }
  const timeline: Timeline = { video: [video], audio: [], markers: [] };
  if (music) {
    const audio = emptyTrack("A1");
    const musicLength = music.duration || 5 * US;
    for (let start = 0; start < at; start += musicLength) {
      audio.items.push({ id: newId(), kind: "sound", start, duration: Math.min(musicLength, at - start), asset: music.id, sourceIn: 0 });
      if (!loop) break;
    }
    timeline.audio.push(audio);
  }
  return timeline;
}
