// Small helpers on items, scenes and assets that every part of the project engine uses.
import { hasOwn, type AnyStep, type Asset, type Item, type Project, type SceneStep, type Track } from "./model";

export const MIN_SPEED = 0.25;
export const MAX_SPEED = 4;

export const itemEnd = (item: Pick<Item, "start" | "duration">): number => item.start + item.duration;
export const speedOf = (item: Pick<Item, "speed">): number => item.speed ?? 1;
/** The media time shown at scene time `at`. */
export const sourceAt = (item: Item, at: number): number => (item.sourceIn ?? 0) + Math.round((at - item.start) * speedOf(item));
/** A timeline length as media length. */
export const toSource = (item: Item, length: number): number => Math.round(length * speedOf(item));
/** A media length as timeline length; a held frame never uses up its media. */
export const toTimeline = (item: Item, length: number): number => (speedOf(item) === 0 ? Infinity : Math.round(length / speedOf(item)));
export const sourceEnd = (item: Item): number => (item.sourceIn ?? 0) + toSource(item, item.duration);

export const isScene = (step: AnyStep | undefined): step is SceneStep => step?.type === "scene";

export function sceneLength(scene: SceneStep): number {
  let end = 0;
  for (const track of [...scene.timeline.video, ...scene.timeline.audio]) for (const item of track.items) end = Math.max(end, itemEnd(item));
  return end;
}

export const scenes = (project: Project): SceneStep[] => project.flow.nodes.filter(isScene);
export const stepById = (project: Project, id: string | null | undefined): AnyStep | undefined =>
  id == null ? undefined : project.flow.nodes.find((step) => step.id === id);
export const sceneById = (project: Project, id: string): SceneStep | undefined => {
  const step = stepById(project, id);
  return isScene(step) ? step : undefined;
};
export const assetById = (project: Project, id: string | undefined): Asset | undefined =>
  id === undefined ? undefined : project.assets.find((asset) => asset.id === id);

export const tracksOf = (scene: SceneStep): Track[] => [...scene.timeline.video, ...scene.timeline.audio];
export const isVideoTrack = (scene: SceneStep, track: Track): boolean => scene.timeline.video.includes(track);

export function trackById(project: Project, id: string): { scene: SceneStep; track: Track } | undefined {
  for (const scene of scenes(project)) for (const track of tracksOf(scene)) if (track.id === id) return { scene, track };
  return undefined;
}

export function itemById(project: Project, id: string): { scene: SceneStep; track: Track; item: Item } | undefined {
  for (const scene of scenes(project)) {
    for (const track of tracksOf(scene)) for (const item of track.items) if (item.id === id) return { scene, track, item };
  }
  return undefined;
}

export const hasSound = (asset: Asset | undefined): boolean => !!asset && asset.kind !== "image" && asset.hasAudio !== false;
export const hasPicture = (asset: Asset | undefined): boolean => !!asset && asset.kind !== "audio";
export const isMuted = (item: Item): boolean => (item.volume ?? 1) === 0 && !(item.volumeChanges ?? []).some((change) => change.volume > 0);

/** The exits of a step as [outcome, target] pairs, own keys only. */
export const exitsOf = (step: AnyStep): [string, string][] => Object.entries(step.exits ?? {}).filter(([key]) => hasOwn(step.exits, key));
export const exitOf = (step: AnyStep, outcome: string): string | undefined =>
  step.exits && hasOwn(step.exits, outcome) ? step.exits[outcome] : undefined;

/** A time snapped down to the frame grid. */
export function snapToFrame(time: number, fps: number): number {
  const frame = 1_000_000 / fps;
  return Math.round(Math.floor(time / frame + 0.000000001) * frame);
}
