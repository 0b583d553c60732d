/// <reference types="node" />
// TEST ADAPTER. The native side of the pages as the library sees it, over real
// folders on disk: the files plugin's commands with their argument shapes,
// scope and messages, the resources and path plugins, the app's `free_space`,
// file part sending and file downloading commands, and the event bus that carries bridge messages between windows.
// Each page gets an IPC object of its own (`loadPage` in ./load-page imports
// page modules as that page sees them). `failNext` forces a fault that real folders can't show
// on demand (a disk that fills up halfway through a save).
import { createHash } from "node:crypto";
import { constants, createReadStream } from "node:fs";
import { copyFile, lstat, mkdir, open, readdir, readFile, rename, rm, rmdir, stat, statfs, unlink, writeFile, type FileHandle } from "node:fs/promises";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, dirname, join, resolve } from "node:path";
import type { VelmoraIpc } from "../../../framework/page/core";

type Args = Record<string, unknown>;

interface OpenFile {
  handle: FileHandle;
  position: number;
  append: boolean;
  shown: string;
}

interface Fault {
  cmd: string;
  when: (args: Args | Uint8Array | undefined, headers: Record<string, string>) => boolean;
  message: string;
}

/** The text native code gives for a system error, from Node's error. */
function errnoText(error: unknown): string {
  const message = error instanceof Error ? error.message : String(error);
  const described = /^[A-Z]+: ([^,]+)/.exec(message)?.[1] ?? message;
  return described.charAt(0).toUpperCase() + described.slice(1);
}

const refusedInPrompter = new Set(["plugin:fs|copy_file", "plugin:fs|read", "plugin:fs|remove", "plugin:fs|rename", "plugin:fs|seek"]);

export class NodeFilesAdapter {
  /** The program's data and cache folders; the library is `<dataDir>/library`. */
  readonly home: string;
  readonly dataDir: string;
  readonly cacheDir: string;
  readonly libraryDir: string;
  /** Every command any page sent, in order. */
  readonly calls: { label: string; cmd: string }[] = [];
  #faults: Fault[] = [];
  #files = new Map<number, OpenFile>();
  #sends = new Map<string, AbortController>();
  #nextRid = 1;
  #pages: { label: string; listeners: Map<string, Map<number, (event: { event: string; payload: unknown }) => void>> }[] = [];

  constructor(home = mkdtempSync(join(tmpdir(), "velmora-library-"))) {
    this.home = home;
    this.dataDir = join(home, "data");
    this.cacheDir = join(home, "cache");
    this.libraryDir = join(this.dataDir, "library");
  }

  /** The absolute path of a store path. */
  abs(storePath = ""): string {
    return storePath === "" ? this.libraryDir : join(this.libraryDir, storePath);
  }

  /** Makes the next matching command fail with `message`, once. */
  failNext(cmd: string, message: string, when: Fault["when"] = () => true): void {
    this.#faults.push({ cmd, when, message });
  }

  openHandles(): number {
    return this.#files.size;
  }

  #inScope(path: string): boolean {
    const p = resolve(path);
    const roots = [this.libraryDir, join(this.cacheDir, "previews"), join(this.cacheDir, "shared")];
    return roots.some((root) => p === root || p.startsWith(root + "/"));
  }

  #path(args: Args, key: string): string {
    const path = args[key];
    if (typeof path !== "string") throw `invalid args \`${key}\`: missing required key ${key}`;
    if (!path.startsWith("/") || !this.#inScope(path)) throw `forbidden path: ${path}`;
    return path;
  }

  #file(rid: unknown): OpenFile {
    const file = this.#files.get(Number(rid));
    if (!file) throw `There is no open file with the id ${String(rid)}.`;
    return file;
  }

  /** The page's `invoke` for a window with this label, to hand to a backend directly. */
  invoker(label = "main") {
    return <T>(cmd: string, args?: unknown, options?: { headers?: Record<string, string> }): Promise<T> =>
      this.invoke(label, cmd, args as Args | Uint8Array | undefined, options?.headers ?? {}) as Promise<T>;
  }

  /** One page's IPC object, as the injected bootstrap would make it. */
  ipc(label = "main"): VelmoraIpc {
    const listeners = new Map<string, Map<number, (event: { event: string; payload: unknown }) => void>>();
    this.#pages.push({ label, listeners });
    let nextId = 1;
    return {
      label,
      invoke: (cmd, args, headers) => this.invoke(label, cmd, args as Args | Uint8Array | undefined, headers ?? {}),
      transformCallback: () => nextId++,
      unregisterCallback: () => {},
      deliver: () => {},
      addListener: (event, fn) => {
        const id = nextId++;
        if (!listeners.has(event)) listeners.set(event, new Map());
        listeners.get(event)!.set(id, fn);
        return id;
      },
      removeListener: (event, id) => void listeners.get(event)?.delete(id),
    };
  }

  async invoke(label: string, cmd: string, args: Args | Uint8Array | undefined, headers: Record<string, string>): Promise<unknown> {
    this.calls.push({ label, cmd });
    if (label === "prompter" && refusedInPrompter.has(cmd)) throw `Command ${cmd} not allowed by ACL`;
    const fault = this.#faults.findIndex((f) => f.cmd === cmd && f.when(args, headers));
    if (fault >= 0) throw this.#faults.splice(fault, 1)[0]!.message;
    const a = (args instanceof Uint8Array || args === undefined ? {} : args) as Args;
    const body = args instanceof Uint8Array ? args : undefined;
    try {
      return await this.#run(cmd, a, body, headers);
    } catch (error) {
      // Strings and records ({kind, message}) are what native commands fail with.
      if (typeof error === "string" || (typeof error === "object" && error !== null && "kind" in error && !(error instanceof Error))) throw error;
      throw errnoText(error);
    }
  }

  async #run(cmd: string, a: Args, body: Uint8Array | undefined, headers: Record<string, string>): Promise<unknown> {
    const options = (a["options"] ?? {}) as Record<string, boolean | undefined>;
    const failing = async <T>(what: string, shown: string, work: () => Promise<T>): Promise<T> => {
      try {
        return await work();
      } catch (error) {
        throw `Couldn't ${what} ${shown}: ${errnoText(error)}`;
      }
    };
    switch (cmd) {
      case "plugin:path|resolve_directory": {
        const base = a["directory"] === "AppData" ? this.dataDir : a["directory"] === "AppCache" ? this.cacheDir : undefined;
        if (!base) throw `Unknown directory ${String(a["directory"])}`;
        return typeof a["path"] === "string" ? join(base, a["path"]) : base;
      }
      case "free_space":
        return failing("read the free space of", this.dataDir, async () => {
          const fs = await statfs(this.dataDir);
          return fs.bavail * fs.bsize;
        });
      case "plugin:event|listen":
      case "plugin:event|unlisten":
        return null;
      case "plugin:event|emit": {
        const event = String(a["event"]);
        const payload = a["payload"];
        // Like the native bus: every page that listens gets it, the sender too, after this call.
        queueMicrotask(() => {
          for (const page of this.#pages) for (const fn of [...(page.listeners.get(event)?.values() ?? [])]) fn({ event, payload });
        });
        return null;
      }
      case "plugin:fs|exists": {
        const path = this.#path(a, "path");
        return stat(path).then(
          () => true,
          () => false,
        );
      }
      case "plugin:fs|stat": {
        const path = this.#path(a, "path");
        const st = await failing("get information about", path, () => stat(path));
        const link = await lstat(path).then((l) => l.isSymbolicLink());
        return {
          isFile: st.isFile(),
          isDirectory: st.isDirectory(),
          isSymlink: link,
          size: st.size,
          mtime: Math.floor(st.mtimeMs),
          atime: Math.floor(st.atimeMs),
          birthtime: st.birthtimeMs ? Math.floor(st.birthtimeMs) : null,
          readonly: (st.mode & 0o222) === 0,
        };
      }
      case "plugin:fs|read_dir": {
        const path = this.#path(a, "path");
        const found = await failing("read the folder", path, () => readdir(path, { withFileTypes: true }));
        return found
          .map((d) => ({ name: d.name, isDirectory: d.isDirectory(), isFile: d.isFile(), isSymlink: d.isSymbolicLink() }))
          .sort((x, y) => Buffer.compare(Buffer.from(x.name), Buffer.from(y.name)));
      }
      case "plugin:fs|mkdir": {
        const path = this.#path(a, "path");
        await failing("create the folder", path, async () => {
          await mkdir(path, { recursive: Boolean(options["recursive"]) });
          if (!(await stat(path)).isDirectory()) throw new Error("EEXIST: file exists");
        });
        return null;
      }
      case "plugin:fs|remove": {
        const path = this.#path(a, "path");
        await failing("remove", path, async () => {
          const st = await lstat(path);
          if (st.isDirectory()) await (options["recursive"] ? rm(path, { recursive: true }) : rmdir(path));
          else await unlink(path);
        });
        return null;
      }
      case "plugin:fs|rename": {
        const from = this.#path(a, "oldPath");
        const to = this.#path(a, "newPath");
        await rename(from, to).catch((error: unknown) => {
          throw `Couldn't rename ${from} to ${to}: ${errnoText(error)}`;
        });
        return null;
      }
      case "plugin:fs|copy_file": {
        const from = this.#path(a, "fromPath");
        const to = this.#path(a, "toPath");
        await copyFile(from, to).catch((error: unknown) => {
          throw `Couldn't copy ${from} to ${to}: ${errnoText(error)}`;
        });
        return null;
      }
      case "plugin:fs|copy_range": {
        const from = this.#path(a, "fromPath");
        const to = this.#path(a, "toPath");
        const start = Number(a["from"]);
        const length = Math.max(0, Number(a["to"]) - start);
        const source = await open(from, "r");
        try {
          const buffer = new Uint8Array(length);
          const { bytesRead } = await source.read(buffer, 0, length, start);
          await writeFile(to, buffer.subarray(0, bytesRead), { flag: "a" });
          return bytesRead;
        } finally {
          await source.close();
        }
      }
      case "plugin:fs|read_file": {
        const path = this.#path(a, "path");
        const bytes = await failing("read", path, () => readFile(path));
        return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
      }
      case "plugin:fs|read_text_file": {
        const path = this.#path(a, "path");
        const bytes = await failing("read", path, () => readFile(path));
        try {
          return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
        } catch {
          throw `Couldn't read ${path} as text: it isn't valid UTF-8.`;
        }
      }
      case "plugin:fs|write_file":
      case "plugin:fs|write_text_file": {
        let path: string;
        let data: Uint8Array;
        let opts = options;
        if (cmd === "plugin:fs|write_file") {
          const raw = headers["path"];
          if (raw === undefined) throw "invalid args `path`: missing required key path";
          path = decodeURIComponent(raw);
          if (!this.#inScope(path)) throw `forbidden path: ${path}`;
          if (!body) throw `Couldn't write ${path}: the file's content must come as the request's raw body.`;
          data = body;
          opts = headers["options"] ? (JSON.parse(headers["options"]) as Record<string, boolean>) : {};
        } else {
          path = this.#path(a, "path");
          data = new TextEncoder().encode(String(a["data"]));
        }
        await failing("write", path, async () => {
          if (opts["append"]) return writeFile(path, data, { flag: opts["create"] === false ? "r+" : "a" });
          if (opts["create"] === false) await stat(path);
          // Like the plugin: a hidden sibling first, renamed into place when complete.
          const sibling = join(dirname(path), `.${basename(path)}.write-${process.pid}-${Date.now()}`);
          await writeFile(sibling, data);
          await rename(sibling, path);
        });
        return null;
      }
      case "plugin:fs|open": {
        const path = this.#path(a, "path");
        const o = Object.keys(options).length === 0 ? { read: true } : options;
        const writes = Boolean(o["write"] || o["append"]);
        let flags = o["read"] && writes ? constants.O_RDWR : writes ? constants.O_WRONLY : constants.O_RDONLY;
        if (o["append"]) flags |= constants.O_APPEND;
        if (o["truncate"]) flags |= constants.O_TRUNC;
        if (o["createNew"]) flags |= constants.O_CREAT | constants.O_EXCL;
        else if (o["create"]) flags |= constants.O_CREAT;
        const handle = await failing("open", path, () => open(path, flags));
        const rid = this.#nextRid++;
        this.#files.set(rid, { handle, position: 0, append: Boolean(o["append"]), shown: path });
        return rid;
      }
      case "plugin:fs|read": {
        const file = this.#file(a["rid"]);
        const size = (await file.handle.stat()).size;
        const want = Math.max(0, Math.min(Number(a["len"]), size - file.position));
        const buffer = Buffer.alloc(want);
        const { bytesRead } = await failing("read", file.shown, () => file.handle.read(buffer, 0, want, file.position));
        file.position += bytesRead;
        return buffer.buffer.slice(buffer.byteOffset, buffer.byteOffset + bytesRead);
      }
      case "plugin:fs|write": {
        const file = this.#file(headers["rid"]);
        if (!body) throw `Couldn't write ${file.shown}: the bytes must come as the request's raw body.`;
        let done = 0;
        while (done < body.length) {
          const at = file.append ? (await file.handle.stat()).size : file.position;
          const { bytesWritten } = await failing("write", file.shown, () => file.handle.write(body, done, body.length - done, at));
          done += bytesWritten;
          file.position = at + bytesWritten;
        }
        return body.length;
      }
      case "plugin:fs|seek": {
        const file = this.#file(a["rid"]);
        const whence = Number(a["whence"]);
        const base = whence === 0 ? 0 : whence === 1 ? file.position : (await file.handle.stat()).size;
        const at = base + Number(a["offset"]);
        if (at < 0) throw `Couldn't seek in ${file.shown}: Invalid argument`;
        file.position = at;
        return at;
      }
      case "plugin:resources|close": {
        const rid = Number(a["rid"]);
        const file = this.#file(rid);
        this.#files.delete(rid);
        await file.handle.close();
        return null;
      }
      case "file_part_send": {
        // Like the program: a library file's range PUT with its length, through this process's
        // fetch (which tests may point at a stand-in cloud).
        const path = resolve(String(a["path"]));
        if (!path.startsWith(this.libraryDir + "/")) throw "That file can't be sent.";
        const start = Number(a["start"]);
        const end = Number(a["end"]);
        const id = String(a["id"]);
        const stop = new AbortController();
        this.#sends.set(id, stop);
        try {
          const bytes = await readFile(path);
          if (end < start || end > bytes.length) throw "The file changed while it was being sent.";
          const answer = await fetch(String(a["url"]), { method: "PUT", body: bytes.subarray(start, end), signal: stop.signal }).catch(() => {
            throw stop.signal.aborted ? "Cancelled." : "Couldn't send the file.";
          });
          return { status: answer.status, etag: answer.headers.get("etag") };
        } finally {
          this.#sends.delete(id);
        }
      }
      case "file_sha256": {
        const path = resolve(String(a["path"]));
        if (!path.startsWith(this.libraryDir + "/")) throw "That file can't be checked.";
        const sum = createHash("sha256");
        let size = 0;
        for await (const chunk of createReadStream(path)) {
          sum.update(chunk as Buffer);
          size += (chunk as Buffer).length;
        }
        return { hash: sum.digest("hex"), size };
      }
      case "file_part_cancel":
      case "file_download_cancel":
        this.#sends.get(String(a["id"]))?.abort();
        return null;
      case "file_download": {
        // Like the program: the body into the ".download" file beside the path, kept only whole
        // and with the expected SHA-256, then renamed onto the path unless `place` is false.
        const path = resolve(String(a["path"]));
        if (!path.startsWith(this.libraryDir + "/") || basename(path).startsWith(".")) throw "A download can't go there.";
        const temp = join(dirname(path), `.${basename(path)}.download`);
        const id = String(a["id"]);
        const stop = new AbortController();
        this.#sends.set(id, stop);
        const failed = (kind: string, message: string, status?: number) => ({ kind, message, ...(status === undefined ? {} : { status }) });
        try {
          await mkdir(dirname(path), { recursive: true });
          let answer: Response;
          try {
            answer = await fetch(String(a["url"]), { signal: stop.signal });
          } catch {
            throw stop.signal.aborted ? failed("cancelled", "Cancelled.") : failed("unreachable", "Storage couldn't be reached.");
          }
          if (!answer.ok) throw failed("refused", `Storage refused it (${answer.status}).`, answer.status);
          const bytes = Buffer.from(await answer.arrayBuffer());
          await writeFile(temp, bytes);
          if (createHash("sha256").update(bytes).digest("hex") !== a["hash"]) throw failed("mismatch", "The downloaded file isn't the one in the cloud.");
          const placed = a["place"] === false ? temp : path;
          if (placed !== temp) await rename(temp, placed);
          return { size: bytes.length, modifiedMs: Math.floor((await stat(placed)).mtimeMs) };
        } catch (error) {
          await rm(temp, { force: true });
          throw error;
        } finally {
          this.#sends.delete(id);
        }
      }
      default:
        throw `Unknown command ${cmd}`;
    }
  }

  /** Closes what the pages left open and removes the folders. */
  async dispose(): Promise<void> {
    for (const file of this.#files.values()) await file.handle.close().catch(() => undefined);
    this.#files.clear();
    // A download a page started and didn't wait for may still make its folder meanwhile.
    await rm(this.home, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
  }
}
