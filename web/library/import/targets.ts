// Where each section's files go: the section folders, moved to the place the main screen has
// picked (a medium's sub-folder, a script's folder, the open project's folder).
import type { Picked } from "../../base/screens";
import { isWithin, parentPath, pathInSection, PROJECTS, SCRIPTS, sectionFolders, joinPath } from "../paths";
import type { ImportSection } from "./model";

export type Targets = Record<ImportSection, string>;

export function defaultTargets(picked: Picked | null, openProject: string | null): Targets {
  const targets: Targets = { video: sectionFolders.video, audio: sectionFolders.audio, images: sectionFolders.images, scripts: SCRIPTS, projects: PROJECTS };
  if (picked?.kind === "media") {
    const inside = pathInSection(picked.path);
    if (inside !== undefined) {
      const folder = parentPath(inside);
      for (const key of ["video", "audio", "images"] as const) targets[key] = joinPath(sectionFolders[key], folder);
    }
  }
  if (picked?.kind === "script" && isWithin(picked.path, SCRIPTS)) targets.scripts = parentPath(picked.path);
  if (openProject && isWithin(openProject, PROJECTS)) targets.projects = parentPath(openProject);
  return targets;
}
