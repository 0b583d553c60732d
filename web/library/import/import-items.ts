// Copying sorted items into the library: in section order, one after another, each cleaned up
// when it fails, the whole run ended by the stop signal.
import { t } from "../../i18n/index";
import type { SliceSource } from "../backend";
import { library, uniquePath } from "../library";
import { libraryStore } from "../library-store";
import { joinPath } from "../paths";
import { sourcePath } from "./classify";
import { convertPicture } from "./convert-picture";
import { importHelpers, type ProjectLike } from "./helpers";
import { importSections, type ImportFile, type ImportItem, type ImportSection, type ItemStatus } from "./model";

export interface ImportCallbacks {
  signal?: AbortSignal;
  onfile?(id: number, status: ItemStatus): void;
  onbytes?(count: number): void;
}

export interface ImportResult {
  added: { item: ImportItem; path: string }[];
  failed: number;
  stopped: boolean;
}

/** Where a file came from (relative to the drop) and where it now lies in the library. */
interface Move {
  from: string;
  to: string;
}

function sliceSource(file: ImportFile): SliceSource {
  return { size: file.size, slice: (start, end) => file.slice(start, end) };
}

function components(path: string): string[] {
  return path.split("/").filter((part) => part !== "");
}

function sharedTail(a: string, b: string): number {
  const x = components(a);
  const y = components(b);
  let n = 0;
  while (n < x.length && n < y.length && x[x.length - 1 - n] === y[y.length - 1 - n]) n++;
  return n;
}

/** The new path for an asset path that isn't in the library: the move sharing the longest tail with it; none on a tie. */
export function repairedPath(asset: string, moves: readonly Move[]): string | undefined {
  let best: Move | undefined;
  let bestTail = 0;
  let tie = false;
  for (const move of moves) {
    const tail = sharedTail(asset, move.from);
    if (tail === 0) continue;
    if (tail > bestTail) [best, bestTail, tie] = [move, tail, false];
    else if (tail === bestTail && move.to !== best?.to) tie = true;
  }
  return tie ? undefined : best?.to;
}

async function repairProject(project: ProjectLike, moves: readonly Move[]): Promise<boolean> {
  let repaired = false;
  for (const asset of project.assets ?? []) {
    const path = asset.local?.path;
    if (!path || (await library().exists(path))) continue;
    const to = repairedPath(path, moves);
    if (to) {
      asset.local = { ...asset.local, path: to };
      repaired = true;
    }
  }
  return repaired;
}

const stopped = () => t("Stopped.");

/** Adds the items that can be added; answers what was added and whether the user stopped. */
export async function importItems(items: readonly ImportItem[], targets: Readonly<Record<ImportSection, string>>, callbacks: ImportCallbacks = {}): Promise<ImportResult> {
  const { signal, onfile, onbytes } = callbacks;
  const lib = library();
  const helpers = importHelpers();
  const moves: Move[] = [];
  const result: ImportResult = { added: [], failed: 0, stopped: false };
  const order = [...items].filter((item) => item.section).sort((a, b) => importSections.indexOf(a.section!) - importSections.indexOf(b.section!));

  for (const item of order) {
    if (signal?.aborted) {
      result.stopped = true;
      break;
    }
    onfile?.(item.id, "adding");
    const folder = joinPath(targets[item.section!], item.folder);
    const created: string[] = [];
    const copy = async (into: string, name: string, file: ImportFile): Promise<string> => {
      const path = await libraryStore.saveFile(into, name, sliceSource(file), { signal, onbytes, diskPath: file.path });
      created.push(path);
      return path;
    };
    try {
      let path: string;
      const itemMoves: Move[] = [];
      if (item.kind === "take") {
        path = await uniquePath(joinPath(folder, item.name), { folder: true });
        await lib.mkdir(path);
        created.push(path);
        for (const part of item.parts) {
          const partPath = await copy(path, part.name, part.file);
          const source = item.sources.find((s) => s.file === part.file);
          if (source) itemMoves.push({ from: sourcePath(source), to: partPath });
        }
        await copy(path, "take.json", item.file);
        itemMoves.push({ from: item.sources[0]!.folder, to: path });
      } else if (item.kind === "document") {
        if (!helpers) throw new Error(t("This document can't be read here."));
        const markdown = await helpers.documentToMarkdown(item.file);
        path = await uniquePath(joinPath(folder, item.name));
        await libraryStore.writeText(path, markdown);
        created.push(path);
        onbytes?.(item.file.size);
      } else if (item.kind === "project") {
        const text = await item.file.text();
        let out = text;
        if (helpers) {
          const project = helpers.readProject(text);
          if (await repairProject(project, moves)) out = helpers.writeProject(project);
        }
        path = await uniquePath(joinPath(folder, item.name));
        await libraryStore.writeText(path, out);
        created.push(path);
        onbytes?.(item.file.size);
      } else if (item.convert) {
        const { blob } = await convertPicture(item.file);
        signal?.throwIfAborted();
        path = await libraryStore.saveFile(folder, item.name, blob);
        created.push(path);
        onbytes?.(item.file.size);
      } else {
        path = await copy(folder, item.name, item.file);
      }
      for (const side of item.sidecars) {
        signal?.throwIfAborted();
        const sidePath = path + side.suffix;
        await lib.writeBlob(sidePath, new Blob([await side.file.arrayBuffer()]));
        created.push(sidePath);
        onbytes?.(side.file.size);
      }
      if (item.kind !== "take") itemMoves.push({ from: sourcePath(item.sources[0]!), to: path });
      moves.push(...itemMoves);
      result.added.push({ item, path });
      onfile?.(item.id, { added: true, path });
    } catch (error) {
      for (const made of created.reverse()) await lib.remove(made).catch(() => undefined);
      result.failed++;
      if (signal?.aborted) {
        onfile?.(item.id, { failed: true, error: stopped() });
        result.stopped = true;
        break;
      }
      onfile?.(item.id, { failed: true, error: error instanceof Error ? error.message : String(error) });
    }
  }
  if (result.added.length > 0 || result.failed > 0) await libraryStore.changed();
  return result;
}

