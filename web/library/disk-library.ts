// The library in the app's data folder, reached through the native files
// plugin. Large files move in slices: whole-file writes above one slice stream
// into a hidden ".part" sibling that is renamed into place once complete, and
// reads above one slice come back a slice at a time.
import { convertFileSrc, invoke as pageInvoke, type InvokeArgs, type InvokeOptions } from "../../framework/page/index";
import { releaseBytes, SLICE_BYTES, sliceBytes, type DownloadOptions, type LibraryBackend, type LibraryEntry, type LibraryReader, type LibraryWriter, type MediaUrl } from "./backend";
import { fetchInto } from "./file-fetcher";
import { isHiddenEntry } from "./hidden";
import { sendRange } from "./range-sender";
import { baseName, joinPath, parentPath } from "./paths";

export type Invoke = <T>(cmd: string, args?: InvokeArgs, options?: InvokeOptions) => Promise<T>;

export interface DiskLibraryOptions {
  /** How commands reach the native side; the page's IPC by default. */
  invoke?: Invoke;
}

interface DirEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  isSymlink: boolean;
}

interface FileStatus {
  isFile: boolean;
  isDirectory: boolean;
  size: number;
  mtime: number | null;
  birthtime: number | null;
}

// Per page: media URLs never repeat, so an element never shows a cached older file.
let mediaCounter = 0;
let mediaBase: Promise<string | undefined> | undefined;

/** The text with the library's absolute paths as library paths ("Scripts/Talk.txt"), the root itself as "the library". */
export function libraryPathsIn(text: string, root: string): string {
  const base = root.replace(/\/+$/, "");
  if (base === "") return text;
  return text.split(`${base}/`).join("").split(base).join("the library");
}

/** Turns chained work into a queue: each call starts when the one before has settled. */
function serial() {
  let tail: Promise<unknown> = Promise.resolve();
  return <T>(work: () => Promise<T>): Promise<T> => {
    const next = tail.then(work, work);
    tail = next.catch(() => undefined);
    return next;
  };
}

export class DiskLibrary implements LibraryBackend {
  readonly kind = "disk" as const;
  readonly #invoke: Invoke;
  #root: Promise<string> | undefined;
  /** The root folder once known, for error texts. */
  #knownRoot: string | undefined;

  constructor(options: DiskLibraryOptions = {}) {
    const invoke = options.invoke ?? pageInvoke;
    // The native side names the absolute paths it was given; users know the library's own.
    this.#invoke = <T>(cmd: string, args?: InvokeArgs, invokeOptions?: InvokeOptions) =>
      invoke<T>(cmd, args, invokeOptions).catch(async (error: unknown) => {
        throw this.#inLibraryTerms(error);
      });
  }

  /** The error with every absolute path inside the library written as its library path. */
  #inLibraryTerms(error: unknown): unknown {
    const root = this.#knownRoot;
    if (!root) return error;
    const rewrite = (text: string) => libraryPathsIn(text, root);
    if (typeof error === "string") return rewrite(error);
    if (error instanceof Error) {
      const text = rewrite(error.message);
      if (text === error.message) return error;
      const copy = new Error(text, { cause: error });
      copy.name = error.name;
      return copy;
    }
    return error;
  }

  #rootFolder(): Promise<string> {
    this.#root ??= this.#invoke<string>("plugin:path|resolve_directory", { directory: "AppData", path: "library" }).then((root) => (this.#knownRoot = root));
    // A failed answer is asked again next time rather than kept.
    this.#root.catch(() => (this.#root = undefined));
    return this.#root;
  }

  async absolutePath(path: string): Promise<string> {
    const root = await this.#rootFolder();
    const rest = joinPath(path);
    return rest === "" ? root : `${root.replace(/\/+$/, "")}/${rest}`;
  }

  async list(path: string): Promise<LibraryEntry[]> {
    const folder = joinPath(path);
    const abs = await this.absolutePath(folder);
    if (!(await this.#invoke<boolean>("plugin:fs|exists", { path: abs }))) return [];
    const found = await this.#invoke<DirEntry[]>("plugin:fs|read_dir", { path: abs });
    const visible = found.filter((entry) => !isHiddenEntry(folder, entry.name));
    return Promise.all(
      visible.map(async (entry): Promise<LibraryEntry> => {
        const item: LibraryEntry = { name: entry.name, path: joinPath(folder, entry.name), kind: entry.isDirectory ? "dir" : "file" };
        try {
          const status = await this.#invoke<FileStatus>("plugin:fs|stat", { path: `${abs}/${entry.name}` });
          if (item.kind === "file") item.sizeBytes = status.size;
          if (typeof status.mtime === "number") item.modifiedMs = status.mtime;
          if (typeof status.birthtime === "number") item.createdMs = status.birthtime;
        } catch {
          // Gone or unreadable since the listing: name, path and kind are all we know.
        }
        return item;
      }),
    );
  }

  async sha256(path: string): Promise<{ hash: string; size: number }> {
    return this.#invoke<{ hash: string; size: number }>("file_sha256", { path: await this.absolutePath(path) });
  }

  async download(path: string, url: string, options: DownloadOptions): Promise<{ size: number; modifiedMs: number }> {
    return fetchInto(this.#invoke, await this.absolutePath(path), url, options);
  }

  async listNames(path: string): Promise<string[]> {
    const abs = await this.absolutePath(joinPath(path));
    if (!(await this.#invoke<boolean>("plugin:fs|exists", { path: abs }))) return [];
    return (await this.#invoke<DirEntry[]>("plugin:fs|read_dir", { path: abs })).map((entry) => entry.name);
  }

  async mkdir(path: string): Promise<void> {
    await this.#invoke("plugin:fs|mkdir", { path: await this.absolutePath(path), options: { recursive: true } });
  }

  async remove(path: string): Promise<void> {
    await this.#invoke("plugin:fs|remove", { path: await this.absolutePath(path), options: { recursive: true } });
  }

  async removeEmptyFolder(path: string): Promise<void> {
    await this.#invoke("plugin:fs|remove", { path: await this.absolutePath(path), options: { recursive: false } });
  }

  async rename(from: string, to: string): Promise<void> {
    await this.#invoke("plugin:fs|rename", { oldPath: await this.absolutePath(from), newPath: await this.absolutePath(to) });
  }

  async exists(path: string): Promise<boolean> {
    return this.#invoke<boolean>("plugin:fs|exists", { path: await this.absolutePath(path) });
  }

  async stat(path: string): Promise<{ size: number; modifiedMs: number } | null> {
    const abs = await this.absolutePath(path);
    let status: FileStatus;
    try {
      status = await this.#invoke<FileStatus>("plugin:fs|stat", { path: abs });
    } catch (error) {
      // Only a missing file is "no file"; one that can't be read says why.
      if (await this.#invoke<boolean>("plugin:fs|exists", { path: abs })) throw error;
      return null;
    }
    return status.isFile ? { size: status.size, modifiedMs: status.mtime ?? 0 } : null;
  }

  async writeBlob(path: string, blob: Blob): Promise<void> {
    const target = joinPath(path);
    await this.mkdir(parentPath(target));
    if (blob.size <= SLICE_BYTES) {
      // One call: the plugin itself writes through a hidden sibling and renames it into place.
      const bytes = new Uint8Array(await blob.arrayBuffer());
      await this.#invoke("plugin:fs|write_file", bytes, { headers: { path: encodeURIComponent(await this.absolutePath(target)) } });
      return;
    }
    const part = joinPath(parentPath(target), `.${baseName(target)}.part`);
    const writer = await this.openWriter(part);
    try {
      await writer.write(blob);
    } catch (error) {
      await writer.close().catch(() => undefined);
      await this.remove(part).catch(() => undefined);
      throw error;
    }
    try {
      await writer.close();
      await this.rename(part, target);
    } catch (error) {
      await this.remove(part).catch(() => undefined);
      throw error;
    }
  }

  async readBlob(path: string): Promise<Blob> {
    const abs = await this.absolutePath(path);
    const status = await this.#invoke<FileStatus>("plugin:fs|stat", { path: abs });
    if (status.size <= SLICE_BYTES) return new Blob([await this.#invoke<ArrayBuffer>("plugin:fs|read_file", { path: abs })]);
    const reader = await this.openReader(path);
    try {
      let blob = new Blob([]);
      for (let at = 0; at < reader.size; at += SLICE_BYTES) {
        const bytes = await reader.read(at, Math.min(reader.size, at + SLICE_BYTES));
        if (bytes.length === 0) break;
        blob = new Blob([blob, bytes as BlobPart]);
        releaseBytes(bytes);
      }
      return blob;
    } finally {
      await reader.close().catch(() => undefined);
    }
  }

  async openReader(path: string): Promise<LibraryReader> {
    const abs = await this.absolutePath(path);
    const status = await this.#invoke<FileStatus>("plugin:fs|stat", { path: abs });
    const rid = await this.#invoke<number>("plugin:fs|open", { path: abs, options: { read: true } });
    const invoke = this.#invoke;
    // Seek and read are two calls on one position: a read must not start while another is between them.
    const queue = serial();
    return {
      size: status.size,
      read: (start, end) =>
        queue(async () => {
          const want = Math.max(0, end - start);
          await invoke("plugin:fs|seek", { rid, offset: start, whence: 0 });
          const first = new Uint8Array(await invoke<ArrayBuffer>("plugin:fs|read", { rid, len: want }));
          // One read nearly always brings the whole range: hand that buffer over as it is rather
          // than copying a part-sized range into a second one.
          if (first.length === want || first.length === 0) return first;
          const buffer = new Uint8Array(want);
          buffer.set(first, 0);
          let filled = first.length;
          releaseBytes(first);
          while (filled < want) {
            const got = new Uint8Array(await invoke<ArrayBuffer>("plugin:fs|read", { rid, len: want - filled }));
            if (got.length === 0) break;
            buffer.set(got, filled);
            filled += got.length;
            releaseBytes(got);
          }
          return filled === want ? buffer : buffer.slice(0, filled);
        }),
      send: (start, end, url, signal) => sendRange(invoke, abs, start, end, url, signal),
      close: () => queue(async () => void (await invoke("plugin:resources|close", { rid }))),
    };
  }

  async readText(path: string): Promise<string> {
    return this.#invoke<string>("plugin:fs|read_text_file", { path: await this.absolutePath(path) });
  }

  async writeText(path: string, text: string): Promise<void> {
    const target = joinPath(path);
    await this.mkdir(parentPath(target));
    await this.#invoke("plugin:fs|write_text_file", { path: await this.absolutePath(target), data: text });
  }

  async mediaUrl(path: string): Promise<MediaUrl> {
    mediaBase ??= this.#invoke<unknown>("media_base_url").then(
      (base) => (typeof base === "string" && base !== "" ? base : undefined),
      () => undefined,
    );
    const base = await mediaBase;
    const version = `?v=${++mediaCounter}`;
    const url = base
      ? `${base.replace(/\/+$/, "")}/${joinPath(path).split("/").map(encodeURIComponent).join("/")}${version}`
      : convertFileSrc(await this.absolutePath(path), "asset") + version;
    return { url, revoke: () => {} };
  }

  async openWriter(path: string): Promise<LibraryWriter> {
    const target = joinPath(path);
    await this.mkdir(parentPath(target));
    const rid = await this.#invoke<number>("plugin:fs|open", {
      path: await this.absolutePath(target),
      options: { write: true, create: true, truncate: true },
    });
    const invoke = this.#invoke;
    // Blobs land in the order written, even when the caller doesn't wait for each.
    const queue = serial();
    const writeAll = async (bytes: Uint8Array) => {
      let rest = bytes;
      while (rest.length > 0) {
        const taken = await invoke<number>("plugin:fs|write", rest, { headers: { rid: String(rid) } });
        if (!(taken > 0)) throw new Error(`Couldn't write ${target}: nothing was written.`);
        rest = rest.subarray(taken);
      }
    };
    return {
      write: (blob) =>
        queue(async () => {
          for (let at = 0; at < blob.size; at += SLICE_BYTES) {
            const bytes = await sliceBytes(blob, at, Math.min(blob.size, at + SLICE_BYTES));
            await writeAll(bytes);
            releaseBytes(bytes);
          }
        }),
      close: () => queue(async () => void (await invoke("plugin:resources|close", { rid }))),
    };
  }

  async copyRange(source: string, path: string, from: number, to: number): Promise<number> {
    return this.#invoke<number>("plugin:fs|copy_range", { fromPath: source, toPath: await this.absolutePath(path), from, to });
  }

  async freeSpace(): Promise<number | undefined> {
    try {
      const bytes = await this.#invoke<unknown>("free_space");
      return typeof bytes === "number" && Number.isFinite(bytes) && bytes >= 0 ? bytes : undefined;
    } catch {
      return undefined;
    }
  }
}

