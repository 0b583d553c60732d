// Where a voice take goes, what it is called, when the take it replaces may
// go to the trash, and how narration over the video is cut into its scenes.
import { parentPath, sectionFolders, stemOf } from "../../library/paths";
import { bakePlan, planTimeline } from "../project/bake-plan";
import { newId, type Asset, type Item, type Project } from "../project/model";
import { projectName } from "../project/project-files";

const AUDIO = sectionFolders.audio;

/** The audio folder that holds most of the project's media, else the library's audio folder. */
export function voiceFolder(project: Project): string {
  const counts = new Map<string, number>();
  for (const asset of project.assets) {
    const path = asset.local?.path;
    if (!path || !(path === AUDIO || path.startsWith(`${AUDIO}/`))) continue;
    const folder = parentPath(path);
    counts.set(folder, (counts.get(folder) ?? 0) + 1);
  }
  let best = AUDIO;
  let most = 0;
  for (const [folder, count] of counts) if (count > most) [best, most] = [folder, count];
  return best;
}

const escaped = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

/**
 * A take's name without its extension: the project's file name (it passed the library's name rule,
 * unlike the name inside the file), " voiceover" and one more than the largest number used that way
 * among the given names (the folder's files, the project's assets, the previous take).
 */
export function voiceTakeName(projectPath: string | null, used: readonly string[]): string {
  const base = (projectPath ? projectName(projectPath) : "").trim() || "Project";
  const pattern = new RegExp(`^${escaped(`${base} voiceover`)} (\\d+)$`, "i");
  let largest = 0;
  for (const name of used) {
    const match = pattern.exec(stemOf(name));
    if (match) largest = Math.max(largest, Number(match[1]));
  }
  return `${base} voiceover ${largest + 1}`;
}

/**
 * The previous take may go to the trash only when its placement was undone and no project, the open
 * one included, uses its file: otherwise the trash would leave a project with missing media.
 */
export function mayTrashPrevious(undone: boolean, usedBy: readonly string[]): boolean {
  return undone && usedBy.length === 0;
}

/** The exported video's timeline, or null when the project has none. */
export function videoLine(project: Project) {
  const bake = project.bakes[0];
  if (!bake) return null;
  try {
    return planTimeline(bakePlan(project, bake));
  } catch {
    return null;
  }
}

/** Where narration can start: the video's start, or where each scene first appears in it. */
export function narrationStarts(project: Project): { node: string; at: number }[] {
  const seen = new Set<string>();
  const starts: { node: string; at: number }[] = [];
  for (const visit of videoLine(project)?.visits ?? []) {
    if (visit.kind !== "scene" || seen.has(visit.node)) continue;
    seen.add(visit.node);
    starts.push({ node: visit.node, at: Math.max(0, visit.start) });
  }
  return starts;
}

/**
 * Narration cut along the scenes of the video it overlaps: the take's time `cut` is the video's time
 * `start`. Cards are left out. Answers each part's scene and its sound item.
 */
export function narrationParts(project: Project, asset: Asset, start: number, cut: number, frame: number): { scene: string; item: Item }[] {
  const length = (asset.duration ?? 0) - cut;
  const end = start + length;
  const parts: { scene: string; item: Item }[] = [];
  for (const visit of videoLine(project)?.visits ?? []) {
    if (visit.kind !== "scene") continue;
    const from = Math.max(visit.start, start);
    const to = Math.min(visit.start + visit.duration, end);
    if (to - from < frame) continue;
    parts.push({ scene: visit.node, item: { id: newId(), kind: "sound", start: from - visit.start, asset: asset.id, sourceIn: cut + (from - start), duration: to - from } });
  }
  return parts;
}
