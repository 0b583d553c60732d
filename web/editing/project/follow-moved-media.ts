// Projects name their media by library path; when media move, every project
// that uses them is rewritten to name the new places.
import { library } from "../../library/library";
import { libraryStore } from "../../library/library-store";
import { joinPath, PROJECTS } from "../../library/paths";
import { isProjectName } from "../../library/tree/build-tree";
import { movedPath, type MovePair } from "../../library/tree/follow-moved-media";
import { writeProject } from "./file";
import type { Project } from "./model";

export interface ProjectFiles {
  list(): Promise<string[]>;
  read(path: string): Promise<string>;
  write(path: string, text: string): Promise<void>;
}

const storeProjects: ProjectFiles = {
  list: async () => (await libraryStore.findFiles((entry) => isProjectName(entry.name), PROJECTS)).map((entry) => entry.path),
  read: (path) => library().readText(path),
  write: (path, text) => library().writeText(path, text),
};

/** Rewrites the assets of one project's JSON text; undefined when nothing in it moved. */
export function followInProject(text: string, pairs: readonly MovePair[]): string | undefined {
  const project = JSON.parse(text) as { assets?: unknown };
  if (!Array.isArray(project.assets)) return undefined;
  let changed = false;
  for (const asset of project.assets as unknown[]) {
    const local = (asset as { local?: { path?: unknown } } | null)?.local;
    if (!local || typeof local.path !== "string") continue;
    const next = movedPath(local.path, pairs);
    if (next !== undefined && next !== local.path) {
      local.path = next;
      changed = true;
    }
  }
  // Written as it was read, key order and all, in the project file's layout.
  return changed ? writeProject(project as unknown as Project) : undefined;
}

/** Rewrites every project under Projects whose assets lay under a moved path; answers how many were rewritten. */
export async function followProjects(moves: readonly MovePair[], files: ProjectFiles = storeProjects): Promise<number> {
  const pairs = moves.map(([from, to]) => [joinPath(from), joinPath(to)] as const).filter(([from, to]) => from !== to);
  if (pairs.length === 0) return 0;
  let rewritten = 0;
  let paths: string[];
  try {
    paths = await files.list();
  } catch {
    return 0;
  }
  for (const path of paths) {
    try {
      const next = followInProject(await files.read(path), pairs);
      if (next === undefined) continue;
      await files.write(path, next);
      rewritten++;
    } catch {
      // A project that can't be read or written keeps its old paths.
    }
  }
  if (rewritten > 0 && files === storeProjects) await libraryStore.changed();
  return rewritten;
}
