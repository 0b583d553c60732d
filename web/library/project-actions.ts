// Renaming and trashing a project file belong to the project store: it renames
// inside its save chain (so no autosave writes the old path meanwhile) and
// writes the new name into the project, and it saves and closes an open
// project before its file goes to the trash (so no later autosave writes it
// back). The editing area registers those actions here; the library can't
// import it.
import { libraryStore } from "./library-store";

export interface ProjectActions {
  /** Renames the project file to `name` plus the project suffix; answers the new path. */
  rename(path: string, name: string): Promise<string>;
  /** Moves a project file, or a folder of them, to the trash. */
  trash(path: string): Promise<void>;
  /** Runs another change of the projects' files (a folder renamed, a file moved) between the store's saves. */
  exclusive<T>(change: () => Promise<T>): Promise<T>;
  /** Opens a project file in the editor, saving the project open before; answers whether it opened. */
  open?(path: string): Promise<boolean>;
}

let registered: ProjectActions | undefined;

/** Hands project renames and trashing to the project store; the answer takes them back. */
export function handleProjectFiles(actions: ProjectActions): () => void {
  registered = actions;
  return () => {
    if (registered === actions) registered = undefined;
  };
}

export const PROJECT_SUFFIX = ".project.json";

/** Renames a project file through the project store when one is registered. */
export function renameProjectFile(path: string, name: string): Promise<string> {
  const bare = name.trim().endsWith(PROJECT_SUFFIX) ? name.trim().slice(0, -PROJECT_SUFFIX.length) : name.trim();
  return registered ? registered.rename(path, bare) : libraryStore.rename(path, bare + PROJECT_SUFFIX);
}

/** Trashes a project file or folder through the project store when one is registered. */
export async function trashProjectFile(path: string): Promise<void> {
  if (registered) await registered.trash(path);
  else await libraryStore.trash(path);
}

/** Runs a change of the projects' files between the project store's saves when one is registered. */
export function betweenProjectSaves<T>(change: () => Promise<T>): Promise<T> {
  return registered ? registered.exclusive(change) : change();
}

/** Opens a project file in the project store when one is registered; answers whether it opened. */
export async function openProjectFile(path: string): Promise<boolean> {
  return registered?.open ? registered.open(path) : false;
}
