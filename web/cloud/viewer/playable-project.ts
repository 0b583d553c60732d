// A published project made playable in the browser: every scene becomes one clip of its baked
// section in the size that suits the screen, pictures and sounds point at their uploaded copies,
// captions are regrouped by scene (the recordings they belonged to are baked in), and chapters
// are listed in the order a viewer meets them.
import { itemEnd, isScene, scenes, sceneLength, stepById } from "../../editing/project/items";
import { possibleExits } from "../../editing/project/flow/walks";
import { isRecord, own, setOwn, type Cue, type Project, type SceneStep } from "../../editing/project/model";
import { sceneCaptionCues } from "../../editing/project/scene-captions";
import { t } from "../../i18n/index";

export interface SectionSize {
  width: number;
  height: number;
  key: string;
  bytes?: number;
}

export interface ManifestSection {
  fingerprint?: string;
  /** Microseconds. */
  duration: number;
  hasAudio?: boolean;
  audible?: string[];
  sizes: SectionSize[];
}

export interface ProjectManifest {
  version: number;
  kind: "project";
  title?: string;
  media?: string[];
  project: Project;
  sections: Record<string, ManifestSection>;
  assets: Record<string, string>;
}

export interface Playable {
  project: Project;
  /** Asset id → object key. */
  keys: Map<string, string>;
  /** Scene id → sound ranges of the scene, for lowering background tracks under speech. */
  audible: Map<string, { start: number; end: number }[]>;
}

const sectionAsset = (sceneId: string) => `section:${sceneId}`;

/** The size of a section to play: the largest whose short side fits the target, else the smallest. */
export function sectionSize(sizes: readonly SectionSize[], target: number): SectionSize | undefined {
  const usable = sizes.filter((s) => typeof s?.key === "string" && s.width > 0 && s.height > 0);
  const short = (s: SectionSize) => Math.min(s.width, s.height);
  const fitting = usable.filter((s) => short(s) <= target).sort((a, b) => short(b) - short(a));
  return fitting[0] ?? [...usable].sort((a, b) => short(a) - short(b))[0];
}

/** Scene steps whose own sound plays, as ranges of scene time. */
function soundRanges(scene: SceneStep, audible: readonly string[]): { start: number; end: number }[] {
  const out: { start: number; end: number }[] = [];
  for (const track of scene.timeline.audio.concat(scene.timeline.video)) {
    if (track.muted || track.hidden) continue;
    for (const item of track.items) if (item.asset && audible.includes(item.asset)) out.push({ start: item.start, end: itemEnd(item) });
  }
  return out.sort((a, b) => a.start - b.start);
}

export function playableProject(manifest: ProjectManifest, target: number): Playable {
  const source = manifest.project;
  const keys = new Map<string, string>();
  const audible = new Map<string, { start: number; end: number }[]>();
  for (const [id, key] of Object.entries(manifest.assets ?? {})) if (typeof key === "string") keys.set(id, key);
  const assets = source.assets.filter((a) => keys.has(a.id));

  const captions = source.captions.map((track) => {
    const byScene: Record<string, Cue[]> = {};
    for (const scene of scenes(source)) {
      const cues = sceneCaptionCues(source, track, scene);
      if (cues.length) setOwn(byScene, scene.id, cues);
    }
    return { ...track, byAsset: {}, byScene };
  });

  const nodes = source.flow.nodes.map((node) => {
    if (!isScene(node)) return node;
    const section = own(isRecord(manifest.sections) ? manifest.sections : {}, node.id);
    const size = section && Array.isArray(section.sizes) ? sectionSize(section.sizes, target) : undefined;
    const length = section && Number.isFinite(section.duration) && section.duration > 0 ? section.duration : sceneLength(node);
    if (!section || !size) {
      // Without its section the scene keeps its place and length, showing nothing.
      const blank = { id: `${node.id}-blank`, kind: "title" as const, start: 0, duration: length, text: "" };
      return { ...node, timeline: { video: [{ id: "v", name: "", items: length > 0 ? [blank] : [], transitions: [] }], audio: [], markers: [] } };
    }
    const asset = sectionAsset(node.id);
    keys.set(asset, size.key);
    assets.push({ id: asset, kind: "video", name: "", duration: length, width: size.width, height: size.height, hasAudio: !!section.hasAudio });
    audible.set(node.id, soundRanges(node, Array.isArray(section.audible) ? section.audible : []));
    const clip = { id: `${node.id}-section`, kind: "clip" as const, start: 0, duration: length, asset, sourceIn: 0 };
    return {
      ...node,
      timeline: { video: [{ id: "v", name: "", items: [clip], transitions: [] }], audio: [], markers: [] },
      captionsFrom: undefined,
    };
  });
  return { project: { ...source, assets, captions, flow: { ...source.flow, nodes } }, keys, audible };
}

export interface Chapter {
  node: string;
  title: string;
}

/** Scenes marked as chapters, in the order they are reached from the start, following exits breadth-first. */
export function projectChapters(project: Project): Chapter[] {
  if (project.flow.viewer?.chapters === false) return [];
  const seen = new Set<string>([project.flow.start]);
  const queue = [project.flow.start];
  const marked: SceneStep[] = [];
  while (queue.length) {
    const step = stepById(project, queue.shift());
    if (!step) continue;
    if (isScene(step) && step.chapter) marked.push(step);
    for (const next of possibleExits(project, step).to) {
      if (seen.has(next)) continue;
      seen.add(next);
      queue.push(next);
    }
  }
  return marked.map((scene, i) => ({ node: scene.id, title: scene.name || t("Chapter {n}", [i + 1]) }));
}

/** A viewer's name as kept: white space collapsed, trimmed, at most 80 characters. */
export function tidyName(name: string): string {
  return name.replace(/\s+/g, " ").trim().slice(0, 80).trim();
}

/** Points as the end screen says them. */
export function pointsText(score: number): string {
  return score === 1 ? t("Your score: {n} point", [score]) : t("Your score: {n} points", [score]);
}
