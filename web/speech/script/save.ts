// Saving a script into the library. A plain ".txt" script that gains
// formatting is stored as Markdown under a ".md" name beside it.

import { fileExtension, isMarkdownPath, type ScriptBlock } from "./model";
import { scriptText } from "./stored";

/** What scripts need of the library store. Paths are library paths; failures reject with the file system's message. */
export interface ScriptStore {
  exists(path: string): Promise<boolean>;
  readText(path: string): Promise<string>;
  /** Writes the whole file, creating parent folders, and announces the change. */
  writeText(path: string, text: string): Promise<void>;
  rename(from: string, to: string): Promise<void>;
  remove(path: string): Promise<void>;
  /** Tells the library's listeners that an item now lives under another path. */
  movedElsewhere?(from: string, to: string): void;
}

/** The prompter's chosen script, which follows a script that moves. */
export interface ScriptPathSetting {
  get(): string | null;
  set(path: string): void;
}

export interface ScriptSaveEnv {
  store: ScriptStore;
  prompter?: ScriptPathSetting;
}

function splitPath(path: string): { folder: string; stem: string } {
  const slash = path.lastIndexOf("/");
  const folder = slash >= 0 ? path.slice(0, slash + 1) : "";
  const base = path.slice(slash + 1);
  const ext = fileExtension(base);
  return { folder, stem: ext ? base.slice(0, base.length - ext.length - 1) : base };
}

/** The first free path of the form "stem.ext", "stem (2).ext", "stem (3).ext", … */
export async function uniquePath(store: ScriptStore, path: string): Promise<string> {
  if (!(await store.exists(path))) return path;
  const { folder, stem } = splitPath(path);
  const ext = fileExtension(path);
  const suffix = ext ? "." + ext : "";
  for (let n = 2; ; n++) {
    const candidate = `${folder}${stem} (${n})${suffix}`;
    if (!(await store.exists(candidate))) return candidate;
  }
}

/**
 * Stores a document at `path` and resolves with the path it now lives at.
 * When the document needs Markdown but the path is a plain-text one, the
 * Markdown is written to a new ".md" file first and the old file is removed
 * only once that write has succeeded, so a failed save leaves the old script
 * as it was.
 */
export async function saveScript(path: string, blocks: readonly ScriptBlock[], env: ScriptSaveEnv): Promise<string> {
  const { store, prompter } = env;
  const { text, markdown } = scriptText(blocks, path);
  if (!markdown || isMarkdownPath(path)) {
    await store.writeText(path, text);
    return path;
  }
  const { folder, stem } = splitPath(path);
  const target = await uniquePath(store, `${folder}${stem}.md`);
  await store.writeText(target, text);
  if (prompter && prompter.get() === path) prompter.set(target);
  try {
    await store.remove(path);
  } catch (err) {
    // The script is safe under its new name; the old copy only lingers.
    console.warn(`Couldn't remove ${path} after saving it as ${target}:`, err);
  }
  store.movedElsewhere?.(path, target);
  return target;
}
