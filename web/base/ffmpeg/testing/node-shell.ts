// Test and benchmark support: stands in for the app's IPC object in Node, serving the
// shell plugin's sidecar calls with real child processes and the same channel messages
// (lines split at LF or CR, Terminated last, once both pipes ended and the child was
// reaped), and the file plugin's remove. The driver under test is unchanged.
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, readFileSync, readdirSync, unlinkSync } from "node:fs";
import { basename, dirname, join, resolve } from "node:path";
import type { VelmoraIpc } from "../../../../framework/page/core";

const root = resolve(import.meta.dirname, "../../../..");
const velmoraBin = process.env.VELMORA_BIN ?? join(root, "build/bin/velmora");
/** The real sidecar, beside the program as the build places it. */
export const sidecarPath = join(dirname(velmoraBin), "velmora-ffmpeg");

export interface NodeShell {
  /** Argument lists of every spawn, in order. */
  readonly spawned: string[][];
  /** Every command invoked, in order. */
  readonly calls: string[];
  uninstall(): void;
}

export interface NodeShellOptions {
  /** Runs this file in place of the sidecar (a fake for faults the real one can't show). */
  sidecar?: string;
  /** The target the page believes it runs on. */
  target?: string;
}

type Callback = (message: unknown) => void;

// Splits a byte stream into lines at LF, CR or CR LF, decoding each line as UTF-8.
class LineSplitter {
  private pending: number[] = [];
  private afterCr = false;
  private readonly decoder = new TextDecoder();

  feed(bytes: Uint8Array): string[] {
    const lines: string[] = [];
    for (const byte of bytes) {
      if (byte === 0x0a && this.afterCr) {
        this.afterCr = false;
        continue;
      }
      this.afterCr = byte === 0x0d;
      if (byte === 0x0a || byte === 0x0d) lines.push(this.take());
      else this.pending.push(byte);
    }
    return lines;
  }

  finish(): string[] {
    return this.pending.length ? [this.take()] : [];
  }

  private take(): string {
    const line = this.decoder.decode(Uint8Array.from(this.pending));
    this.pending = [];
    return line;
  }
}

export function installNodeShell(options: NodeShellOptions = {}): NodeShell {
  const host = globalThis as unknown as { window?: Record<string, unknown> };
  const madeWindow = host.window === undefined;
  const page = (host.window ??= {}) as Record<string, unknown>;
  const callbacks = new Map<number, Callback>();
  const children = new Map<number, ChildProcess>();
  let nextId = 1;
  const shell: NodeShell = {
    spawned: [],
    calls: [],
    uninstall() {
      for (const child of children.values()) killGroup(child);
      delete page.__VELMORA_IPC__;
      delete page.__VELMORA_TARGET__;
      if (madeWindow) delete host.window;
    },
  };

  const send = (id: number, message: unknown) => callbacks.get(id)?.(message);

  function startChild(args: Record<string, unknown>): Promise<number> {
    if (args.program !== "bin/velmora-ffmpeg") return Promise.reject(`program not allowed on the configured shell scope: ${String(args.program)}`);
    const argv = (args.args as string[] | undefined) ?? [];
    const cwd = (args.options as { cwd?: string } | undefined)?.cwd;
    const channel = (args.onEvent as { $channel: number }).$channel;
    shell.spawned.push(argv);
    const file = options.sidecar ?? sidecarPath;
    if (!existsSync(file)) return Promise.reject(`failed to start ${file}: No such file or directory`);
    const child = spawn(file, argv, { cwd, detached: true, stdio: ["pipe", "pipe", "pipe"], argv0: file });
    return new Promise((done, fail) => {
      child.once("error", (error) => fail(`failed to start ${file}: ${error.message}`));
      child.once("spawn", () => {
        const pid = child.pid!;
        children.set(pid, child);
        for (const [stream, event] of [
          [child.stdout!, "Stdout"],
          [child.stderr!, "Stderr"],
        ] as const) {
          const lines = new LineSplitter();
          stream.on("data", (bytes: Buffer) => {
            for (const line of lines.feed(bytes)) send(channel, { event, payload: line });
          });
          stream.on("end", () => {
            for (const line of lines.finish()) send(channel, { event, payload: line });
          });
        }
        child.on("close", (code, signal) => {
          children.delete(pid);
          send(channel, { event: "Terminated", payload: { code, signal: signal === null ? null : signalNumber(signal) } });
        });
        done(pid);
      });
    });
  }

  const ipc: VelmoraIpc = {
    label: "main",
    async invoke(cmd, raw) {
      shell.calls.push(cmd);
      // Arguments travel as JSON, so a channel arrives as {"$channel": id}.
      const args = JSON.parse(JSON.stringify(raw ?? {})) as Record<string, unknown>;
      switch (cmd) {
        case "plugin:shell|spawn":
          return startChild(args);
        case "plugin:shell|kill": {
          const child = children.get(args.pid as number);
          if (!child) throw `no running child process with pid ${String(args.pid)} was started by this program`;
          killGroup(child);
          return null;
        }
        case "plugin:fs|remove":
          try {
            unlinkSync(args.path as string);
          } catch (error) {
            throw `Couldn't remove ${String(args.path)}: ${(error as Error).message}`;
          }
          return null;
        default:
          throw `Command ${cmd} not allowed by ACL`;
      }
    },
    transformCallback(fn) {
      const id = nextId++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    deliver() {},
    addListener: () => 0,
    removeListener() {},
  };
  page.__VELMORA_IPC__ = ipc;
  page.__VELMORA_TARGET__ = options.target ?? "linux";
  return shell;
}

function killGroup(child: ChildProcess) {
  try {
    process.kill(-child.pid!, "SIGKILL");
  } catch {
    child.kill("SIGKILL");
  }
}

function signalNumber(name: NodeJS.Signals): number {
  return (
    { SIGHUP: 1, SIGINT: 2, SIGQUIT: 3, SIGILL: 4, SIGABRT: 6, SIGKILL: 9, SIGSEGV: 11, SIGPIPE: 13, SIGTERM: 15 } as Record<string, number>
  )[name] ?? 0;
}

/**
 * This process's sidecar children, zombies included: a child killed but not yet
 * reaped still shows here.
 */
export function sidecarChildren(): number[] {
  const found: number[] = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const comm = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      const parent = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (parent === process.pid && comm === basename(sidecarPath).slice(0, 15)) found.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return found;
}
