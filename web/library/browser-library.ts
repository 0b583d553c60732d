// The library of the web build: the folder "library" of the browser's
// origin-private file system. A write stream replaces the file only when it is
// closed, so whole-file writes never leave half a file behind.
import { t } from "../i18n/index";
import { SLICE_BYTES, type LibraryBackend, type LibraryEntry, type LibraryReader, type LibraryWriter, type MediaUrl } from "./backend";
import { isHiddenEntry } from "./hidden";
import { baseName, joinPath, parentPath } from "./paths";

type Handle = FileSystemDirectoryHandle | FileSystemFileHandle;

interface IterableDirectory {
  values(): AsyncIterable<Handle>;
}

const entriesOf = (dir: FileSystemDirectoryHandle) => (dir as unknown as IterableDirectory).values();

export class BrowserLibrary implements LibraryBackend {
  readonly kind = "opfs" as const;
  #root: Promise<FileSystemDirectoryHandle> | undefined;

  #rootFolder(): Promise<FileSystemDirectoryHandle> {
    // Made once; a failure stays, so every later call fails the same way.
    this.#root ??= (async () => {
      const storage = typeof navigator === "undefined" ? undefined : navigator.storage;
      if (!storage || typeof storage.getDirectory !== "function") throw new Error(t("This browser doesn't support local file storage."));
      storage.persist?.().catch(() => undefined);
      return (await storage.getDirectory()).getDirectoryHandle("library", { create: true });
    })();
    return this.#root;
  }

  async #folder(path: string, create = false): Promise<FileSystemDirectoryHandle> {
    let dir = await this.#rootFolder();
    for (const part of joinPath(path).split("/").filter(Boolean)) dir = await dir.getDirectoryHandle(part, { create });
    return dir;
  }

  async #file(path: string, create = false): Promise<FileSystemFileHandle> {
    const p = joinPath(path);
    return (await this.#folder(parentPath(p), create)).getFileHandle(baseName(p), { create });
  }

  async #entry(path: string): Promise<Handle | undefined> {
    const p = joinPath(path);
    if (p === "") return this.#rootFolder();
    const parent = await this.#folder(parentPath(p)).catch(() => undefined);
    if (!parent) return undefined;
    const name = baseName(p);
    for await (const handle of entriesOf(parent)) if (handle.name === name) return handle;
    return undefined;
  }

  async list(path: string): Promise<LibraryEntry[]> {
    const folder = joinPath(path);
    const dir = await this.#folder(folder).catch(() => undefined);
    if (!dir) return [];
    const out: LibraryEntry[] = [];
    for await (const handle of entriesOf(dir)) {
      if (isHiddenEntry(folder, handle.name)) continue;
      const entry: LibraryEntry = { name: handle.name, path: joinPath(folder, handle.name), kind: handle.kind === "directory" ? "dir" : "file" };
      if (handle.kind === "file") {
        const file = await (handle as FileSystemFileHandle).getFile();
        entry.sizeBytes = file.size;
        entry.modifiedMs = file.lastModified;
      }
      out.push(entry);
    }
    return out;
  }

  async mkdir(path: string): Promise<void> {
    await this.#folder(path, true);
  }

  async remove(path: string): Promise<void> {
    const p = joinPath(path);
    await (await this.#folder(parentPath(p))).removeEntry(baseName(p), { recursive: true });
  }

  async removeEmptyFolder(path: string): Promise<void> {
    const p = joinPath(path);
    await (await this.#folder(parentPath(p))).removeEntry(baseName(p));
  }

  async rename(from: string, to: string): Promise<void> {
    const source = await this.#entry(from);
    if (!source) throw new Error(`Not found: ${joinPath(from)}`);
    await this.#copy(source, joinPath(to));
    await this.remove(from);
  }

  // Copies a file through a stream, or a folder entry by entry, hidden ones included.
  async #copy(source: Handle, to: string): Promise<void> {
    if (source.kind === "file") {
      const file = await (source as FileSystemFileHandle).getFile();
      const stream = await (await this.#file(to, true)).createWritable();
      await file.stream().pipeTo(stream);
      return;
    }
    await this.mkdir(to);
    for await (const handle of entriesOf(source as FileSystemDirectoryHandle)) await this.#copy(handle, joinPath(to, handle.name));
  }

  async exists(path: string): Promise<boolean> {
    return (await this.#entry(path).catch(() => undefined)) !== undefined;
  }

  async writeBlob(path: string, blob: Blob): Promise<void> {
    const stream = await (await this.#file(path, true)).createWritable();
    try {
      for (let at = 0; at < blob.size; at += SLICE_BYTES) await stream.write(blob.slice(at, at + SLICE_BYTES));
      await stream.close();
    } catch (error) {
      await stream.abort().catch(() => undefined);
      throw error;
    }
  }

  async readBlob(path: string): Promise<Blob> {
    return (await this.#file(path)).getFile();
  }

  async openReader(path: string): Promise<LibraryReader> {
    const file = await (await this.#file(path)).getFile();
    return {
      size: file.size,
      read: async (start, end) => new Uint8Array(await file.slice(start, end).arrayBuffer()),
      close: async () => {},
    };
  }

  async readText(path: string): Promise<string> {
    return (await (await this.#file(path)).getFile()).text();
  }

  async writeText(path: string, text: string): Promise<void> {
    await this.writeBlob(path, new Blob([text], { type: "text/plain" }));
  }

  async mediaUrl(path: string): Promise<MediaUrl> {
    const url = URL.createObjectURL(await this.readBlob(path));
    return { url, revoke: () => URL.revokeObjectURL(url) };
  }

  async openWriter(path: string): Promise<LibraryWriter> {
    const stream = await (await this.#file(path, true)).createWritable();
    return {
      write: async (blob) => {
        for (let at = 0; at < blob.size; at += SLICE_BYTES) await stream.write(blob.slice(at, at + SLICE_BYTES));
      },
      writeAt: (position, bytes) => stream.write({ type: "write", position, data: bytes as Uint8Array<ArrayBuffer> }),
      close: () => stream.close(),
      abort: () => stream.abort(),
    };
  }

  async freeSpace(): Promise<number | undefined> {
    try {
      const estimate = await navigator.storage.estimate();
      if (typeof estimate.quota !== "number") return undefined;
      return Math.max(0, estimate.quota - (estimate.usage ?? 0));
    } catch {
      return undefined;
    }
  }
}
