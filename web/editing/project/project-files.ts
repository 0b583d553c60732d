// Project files in the library: loading, saving with a new revision, and names.
import { t } from "../../i18n/index";
import { library } from "../../library/library";
import { libraryStore } from "../../library/library-store";
import { baseName, joinPath, PROJECTS } from "../../library/paths";
import { readProject, writeProject } from "./file";
import type { Project } from "./model";

export const PROJECT_SUFFIX = ".project.json";

export async function loadProject(path: string): Promise<Project> {
  return readProject(await library().readText(path));
}

/** Writes the project with the next revision and the time of this save; answers what was written. */
export async function saveProject(path: string, project: Project): Promise<Project> {
  const saved: Project = { ...project, revision: project.revision + 1, updatedAt: new Date().toISOString() };
  await libraryStore.writeText(path, writeProject(saved));
  return saved;
}

export function projectName(path: string): string {
  const name = baseName(path);
  return name.endsWith(PROJECT_SUFFIX) ? name.slice(0, -PROJECT_SUFFIX.length) : name;
}

/** A free path for a project of that name: "Name", else "Name (2)", "Name (3)" … */
export async function uniqueProjectPath(name: string, folder: string = PROJECTS): Promise<string> {
  const lib = library();
  let path = joinPath(folder, name + PROJECT_SUFFIX);
  for (let n = 2; await lib.exists(path); n++) path = joinPath(folder, `${name} (${n})${PROJECT_SUFFIX}`);
  return path;
}

export function projectFolderLabel(folder: string): string {
  const parts = joinPath(folder).split("/").filter(Boolean);
  return parts.length <= 1 ? t("Projects") : parts.slice(1).join(" › ");
}
