// Carrying out a sort plan. Loaded on first use: most pages never need it.
import type { LibraryBackend } from "../backend";
import { library, uniquePath } from "../library";
import { libraryStore } from "../library-store";
import { baseName, joinPath } from "../paths";
import { screens } from "../../base/screens";
import { followMovedMedia, movedPath, type MovePair } from "./follow-moved-media";
import type { SortStep } from "./sort-plan";

export interface SortContext {
  lib: LibraryBackend;
  move(path: string, folder: string): Promise<string>;
  movedElsewhere(from: string, to: string): Promise<void>;
  changed(): Promise<void>;
  /** Is the file, or any file under the path, being downloaded from the cloud right now? */
  downloading(path: string): boolean;
  /** Does the path name a file known only in the cloud? */
  cloudOnly(path: string): boolean;
  follow(pairs: readonly MovePair[]): Promise<unknown>;
}

export function storeContext(cloud: { downloading(path: string): boolean; cloudOnly(path: string): boolean }): SortContext {
  return {
    lib: library(),
    move: (path, folder) => libraryStore.move(path, folder),
    movedElsewhere: (from, to) => libraryStore.movedElsewhere(from, to),
    changed: () => libraryStore.changed(),
    downloading: cloud.downloading,
    cloudOnly: cloud.cloudOnly,
    follow: async (pairs) => {
      await followMovedMedia(pairs);
      const picked = screens.picked;
      if (picked?.kind === "media") {
        const next = movedPath(picked.path, pairs);
        if (next !== undefined) screens.picked = { kind: "media", path: next };
      }
    },
  };
}

/** Removes the empty folders inside `folder`, deepest first, then the folder when empty; answers whether any went. */
async function prune(lib: LibraryBackend, folder: string): Promise<boolean> {
  let removed = false;
  for (const entry of await lib.list(folder)) if (entry.kind === "dir") removed = (await prune(lib, entry.path)) || removed;
  try {
    // Only a folder with nothing at all in it goes: hidden work files keep it.
    await lib.removeEmptyFolder(folder);
    removed = true;
  } catch {
    // Not empty, or gone: it stays as it is.
  }
  return removed;
}

/** Runs the steps in order, skipping any that fail; answers the steps put off for later. */
export async function sortMedia(plan: readonly SortStep[], context: SortContext): Promise<SortStep[]> {
  const { lib } = context;
  const deferred: SortStep[] = [];
  const moves: [string, string][] = [];
  let pruned = false;
  for (const step of plan) {
    try {
      if ("prune" in step) {
        if (await prune(lib, step.prune)) pruned = true;
        continue;
      }
      if (context.downloading(step.move)) {
        deferred.push(step);
        continue;
      }
      if (await lib.exists(step.move)) {
        const to = await context.move(step.move, step.into);
        if (to !== step.move) moves.push([step.move, to]);
      } else if (context.cloudOnly(step.move)) {
        const to = await uniquePath(joinPath(step.into, baseName(step.move)), { lib });
        await context.movedElsewhere(step.move, to);
        moves.push([step.move, to]);
      }
    } catch {
      // A step that fails leaves its files where they are.
    }
  }
  if (pruned) await context.changed().catch(() => undefined);
  if (moves.length > 0) await context.follow(moves).catch(() => undefined);
  return deferred;
}
