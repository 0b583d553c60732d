// Finding the files of a drop (browser drag data) or of paths on disk, folders walked.
import { invoke } from "../../../framework/page/index";
import type { ImportFile, SourceEntry } from "./model";
import { isSkippedInWalk } from "./names";

interface DirEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
}

interface FileStatus {
  isFile: boolean;
  isDirectory: boolean;
  size: number;
  mtime: number | null;
}

function joinFolder(folder: string, name: string): string {
  return folder === "" ? name : `${folder}/${name}`;
}

function entryFile(entry: FileSystemFileEntry): Promise<File | undefined> {
  return new Promise((resolve) => entry.file(resolve, () => resolve(undefined)));
}

function readBatch(reader: FileSystemDirectoryReader): Promise<FileSystemEntry[]> {
  return new Promise((resolve) => reader.readEntries(resolve, () => resolve([])));
}

async function walkEntry(entry: FileSystemEntry, folder: string, out: SourceEntry[]): Promise<void> {
  if (entry.isFile) {
    const file = await entryFile(entry as FileSystemFileEntry);
    if (file) out.push({ file, folder });
    return;
  }
  if (!entry.isDirectory) return;
  const inside = joinFolder(folder, entry.name);
  const reader = (entry as FileSystemDirectoryEntry).createReader();
  // A folder is read in batches until a read brings nothing.
  for (;;) {
    const batch = await readBatch(reader);
    if (batch.length === 0) break;
    for (const child of batch) if (!isSkippedInWalk(child.name)) await walkEntry(child, inside, out);
  }
}

/** The files of a drop. The drag data is read at once: it is emptied when the event ends. */
export function gatherDropped(data: DataTransfer): Promise<SourceEntry[]> {
  const items = [...data.items].filter((item) => item.kind === "file");
  const roots = items.map((item) => ({ entry: item.webkitGetAsEntry?.() ?? null, file: item.getAsFile() }));
  const plain = items.length === 0 ? [...data.files] : [];
  return (async () => {
    const out: SourceEntry[] = plain.map((file) => ({ file, folder: "" }));
    for (const root of roots) {
      // A file whose entry can't be read (drag data made by a page) is still the item's file.
      const before = out.length;
      if (root.entry) await walkEntry(root.entry, "", out);
      if (out.length === before && root.file && !root.entry?.isDirectory) out.push({ file: root.file, folder: "" });
    }
    return out;
  })();
}

/** A file on disk whose reads go through the files plugin. */
export function diskFile(path: string, size: number, lastModified: number): ImportFile {
  const name = path.slice(path.lastIndexOf("/") + 1);
  const bytesOf = async (start: number, end: number): Promise<Uint8Array> => {
    const rid = await invoke<number>("plugin:fs|open", { path, options: { read: true } });
    try {
      await invoke("plugin:fs|seek", { rid, offset: start, whence: 0 });
      const want = Math.max(0, Math.min(end, size) - start);
      const out = new Uint8Array(want);
      let filled = 0;
      while (filled < want) {
        const got = new Uint8Array(await invoke<ArrayBuffer>("plugin:fs|read", { rid, len: want - filled }));
        if (got.length === 0) break;
        out.set(got, filled);
        filled += got.length;
      }
      return filled === want ? out : out.slice(0, filled);
    } finally {
      await invoke("plugin:resources|close", { rid }).catch(() => undefined);
    }
  };
  return {
    name,
    size,
    lastModified,
    path,
    text: () => invoke<string>("plugin:fs|read_text_file", { path }),
    arrayBuffer: () => invoke<ArrayBuffer>("plugin:fs|read_file", { path }),
    slice: (start, end) => bytesOf(start, end),
  };
}

async function walkPath(path: string, folder: string, out: SourceEntry[]): Promise<void> {
  let status: FileStatus;
  try {
    status = await invoke<FileStatus>("plugin:fs|stat", { path });
  } catch {
    return; // can't be examined: skipped
  }
  if (status.isFile) {
    out.push({ file: diskFile(path, status.size, status.mtime ?? 0), folder });
    return;
  }
  if (!status.isDirectory) return;
  const inside = joinFolder(folder, path.slice(path.lastIndexOf("/") + 1));
  let children: DirEntry[];
  try {
    children = await invoke<DirEntry[]>("plugin:fs|read_dir", { path });
  } catch {
    return;
  }
  for (const child of children) if (!isSkippedInWalk(child.name)) await walkPath(`${path}/${child.name}`, inside, out);
}

/** The files at absolute paths, folders walked; paths that can't be examined are skipped. */
export async function gatherPaths(paths: readonly string[]): Promise<SourceEntry[]> {
  const out: SourceEntry[] = [];
  for (const path of paths) await walkPath(path.replace(/\/+$/, ""), "", out);
  return out;
}
