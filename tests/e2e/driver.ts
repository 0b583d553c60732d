// Drives the real program through WebKit's WebDriver: each App is one running copy of velmora
// with its own data folders, launched by its own driver on a free loopback port.
import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { mkdtempSync, existsSync, readFileSync, readdirSync, mkdirSync, chmodSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { freePort } from "../servers/rtmp-server";
import { step } from "./support/steps";

export const root = resolve(import.meta.dirname, "../..");
export const velmoraBin = process.env.VELMORA_BIN ?? join(root, "build/bin/velmora");

export function sleep(ms: number) {
  return new Promise((r) => setTimeout(r, ms));
}

// Waits are limits, not measurements (speed is the benchmarks' business): a slow or busy machine
// gets this many times each test's own limit before a wait counts as failed.
export const patience = Number(process.env.VELMORA_E2E_PATIENCE ?? 3);

const noAnswer = Symbol("no answer");

/**
 * The same wait inside a page script: `await pageUntil("what", () => value)` checks every 25 ms and
 * throws "timed out waiting for what" after the given time (10 s unless said) times the patience.
 */
export const pageUntil = `
  const pageUntil = async (what, check, limitMs = 10000) => {
    const end = performance.now() + limitMs * ${patience};
    for (;;) {
      const value = await check();
      if (value) return value;
      if (performance.now() > end) throw new Error("timed out waiting for " + what);
      await new Promise((r) => setTimeout(r, 25));
    }
  };`;

export function until<T>(what: string, probe: () => Promise<T | undefined | false>, timeoutMs = 10000, everyMs = 25): Promise<T> {
  return step(`waiting for ${what}`, () => waitFor(what, probe, timeoutMs, everyMs));
}

async function waitFor<T>(what: string, probe: () => Promise<T | undefined | false>, timeoutMs: number, everyMs: number): Promise<T> {
  const end = performance.now() + timeoutMs * patience;
  for (;;) {
    // A check that never answers (a script held by a page that is still navigating) counts as a
    // timeout of this wait, so the failure names what was awaited instead of the test's hook.
    let timer: NodeJS.Timeout | undefined;
    const unanswered = new Promise<typeof noAnswer>((done) => (timer = setTimeout(() => done(noAnswer), Math.max(end - performance.now(), 0) + 5000)));
    const value = await Promise.race([probe().catch(() => undefined), unanswered]);
    clearTimeout(timer);
    if (value === noAnswer) throw new Error(`timed out waiting for ${what} (its last check never answered)`);
    if (value !== undefined && value !== false) return value as T;
    if (performance.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(everyMs);
  }
}

export interface AppOptions {
  env?: Record<string, string>;
  home?: string;
}

/** What a WebDriver service's status answer holds; another server on the port answers otherwise. */
async function driverReady(base: string): Promise<boolean> {
  const answer = await fetch(`${base}/status`, { signal: AbortSignal.timeout(5000) });
  const body = (await answer.json().catch(() => ({}))) as { value?: { ready?: unknown } };
  return answer.ok && typeof body.value?.ready === "boolean";
}

/**
 * Starts WebKit's WebDriver on a free loopback port. The port is only free when it is picked:
 * another process may bind it first, and then the driver ends (or, if it were let be, the test
 * would talk to that other process). So a driver that ends before it answers as a WebDriver starts
 * again on a fresh port.
 */
async function startDriver(env: Record<string, string>): Promise<{ driver: ChildProcess; base: string }> {
  for (let attempt = 1; ; attempt++) {
    const port = await freePort();
    const driver = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], { env, stdio: process.env.VELMORA_E2E_DRIVER_LOG ? "inherit" : "ignore" });
    const base = `http://127.0.0.1:${port}`;
    const ended = () => driver.exitCode !== null || driver.signalCode !== null;
    const up = await until("the WebDriver service", async () => {
      if (ended()) return "ended";
      return (await driverReady(base).catch(() => false)) && !ended() && "up";
    });
    if (up === "up") return { driver, base };
    if (attempt === 5) throw new Error(`the WebDriver ended before it answered, five times (port ${port} the last)`);
  }
}

export class App {
  private constructor(
    readonly home: string,
    readonly env: Record<string, string>,
    private readonly driver: ChildProcess,
    private readonly base: string,
    readonly exitFile: string,
  ) {}

  static async start(options: AppOptions = {}): Promise<App> {
    const home = options.home ?? mkdtempSync(join(tmpdir(), "velmora-e2e-"));
    const runtime = join(home, "runtime");
    mkdirSync(runtime, { recursive: true });
    chmodSync(runtime, 0o700);
    const exitFile = join(home, "exit-status");
    const env: Record<string, string> = {
      // Xvfb has no GPU: WebKit's GL paths then run on Mesa's software rasteriser, whose threaded
      // compositor and painting workers crash the page now and then after many large canvases.
      // Skia's own CPU renderer, without the GL compositor, draws the same pages without them.
      WEBKIT_SKIA_ENABLE_CPU_RENDERING: "1",
      WEBKIT_DISABLE_COMPOSITING_MODE: "1",
      ...(process.env as Record<string, string>),
      HOME: home,
      XDG_DATA_HOME: join(home, "data"),
      XDG_CONFIG_HOME: join(home, "config"),
      XDG_CACHE_HOME: join(home, "cache"),
      XDG_RUNTIME_DIR: runtime,
      VELMORA_BIN: velmoraBin,
      VELMORA_EXIT_FILE: exitFile,
      // The update check a program makes soon after it starts stays on this computer (nothing
      // listens there, so it fails quietly); the updates tests name their own service.
      VELMORA_UPDATE_ENDPOINT: "http://127.0.0.1:9/updates/latest.json",
      ...options.env,
    };
    const { driver, base } = await startDriver(env);
    // Creating the session starts the program; one that never connects fails here, by name.
    const session = await request(base, "POST", "/session", {
      capabilities: {
        alwaysMatch: {
          timeouts: { script: 120000 },
          "webkitgtk:browserOptions": { binary: join(root, "tests/e2e/launch.sh"), args: ["--automation"] },
        },
      },
    }, 60000 * patience).catch((error: unknown) => {
      driver.kill("SIGTERM");
      throw new Error(`the program didn't start under the WebDriver: ${String(error)}`);
    });
    return new App(home, env, driver, `${base}/session/${session.sessionId}`, exitFile);
  }

  // Makes the page of the window with this label the one scripts run in. A script sent to a window
  // that closes meanwhile (the splash, once main is shown) is never answered by the WebDriver, so
  // each window's answer is awaited a while only; a window that didn't answer is asked again on
  // the next round.
  async useWindow(label: string, timeoutMs = 10000): Promise<void> {
    await until(`the window ${label}`, async () => {
      for (const handle of await request<string[]>(this.base, "GET", "/window/handles")) {
        await request(this.base, "POST", "/window", { handle });
        const here = await Promise.race([
          this.exec<string | null>("return window.__VELMORA_IPC__ ? window.__VELMORA_IPC__.label : null").catch(() => null),
          sleep(3000 * patience).then(() => null),
        ]);
        if (here === label) return true;
      }
      return false;
    }, timeoutMs, 100);
  }

  async url(): Promise<string> {
    return request(this.base, "GET", "/url");
  }

  // Loads the current window's page again. The WebDriver answers once the new page has loaded; a
  // script of the test's own that reloads the page may instead leave the next check unanswered,
  // sent while the old page was going away.
  async reload(): Promise<void> {
    await request(this.base, "POST", "/refresh", {}, 60000 * patience);
  }

  // Runs a script in the current window's page; it gets `arguments` as WebDriver passes them.
  async exec<T>(script: string, ...args: unknown[]): Promise<T> {
    return request(this.base, "POST", "/execute/sync", { script, args });
  }

  // Runs an async function body in the page: `ipc` is the page's IPC object; the value returned
  // (JSON-able) comes back here, and a thrown error fails the call with its text.
  async run<T>(body: string, ...args: unknown[]): Promise<T> {
    const script = `const done = arguments[arguments.length - 1];
      const ipc = window.__VELMORA_IPC__;
      (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1))
        .then((v) => done({ ok: v === undefined ? null : v }),
              (e) => done({ error: typeof e === "string" ? e : (e && e.message) || JSON.stringify(e) }));`;
    const answer = await request<{ ok?: T; error?: string }>(this.base, "POST", "/execute/async", { script, args });
    if (answer.error !== undefined) throw new Error(answer.error);
    return answer.ok as T;
  }

  invoke<T>(cmd: string, args: unknown = {}): Promise<T> {
    return this.run<T>("return await ipc.invoke(args[0], args[1]);", cmd, args);
  }

  // The exit status once the program has ended, or undefined while it runs.
  exitStatus(): number | undefined {
    return existsSync(this.exitFile) ? Number(readFileSync(this.exitFile, "utf8").trim()) : undefined;
  }

  async stop(): Promise<void> {
    await request(this.base, "DELETE", "").catch(() => undefined);
    // Ending the session doesn't end the program: make sure no copy outlives its test.
    for (const pid of appProcesses(this.exitFile)) process.kill(pid, "SIGTERM");
    await until("the program to end", async () => appProcesses(this.exitFile).length === 0, 3000).catch(() => {
      for (const pid of appProcesses(this.exitFile)) process.kill(pid, "SIGKILL");
    });
    this.driver.kill("SIGTERM");
    await until("the driver to end", async () => this.driver.exitCode !== null || this.driver.signalCode !== null, 5000).catch(() => undefined);
    // What the program started may outlive it: WebKit's helpers for a moment, writing into its
    // home, and for good the session and accessibility buses it launched for itself. They end
    // here, so the home is the caller's to remove once the call returns and no run gathers them.
    // The buses hold nothing of the test, and their launchers take seconds over a SIGTERM. A bus
    // itself ends at once on a SIGTERM and removes its socket file, which a SIGKILL leaves in /tmp
    // for good, one a program.
    const ending = (signal: NodeJS.Signals) => {
      for (const { pid, program } of programTree(this.exitFile)) {
        try {
          process.kill(pid, /dbus-launch|at-spi/.test(program) ? "SIGKILL" : signal);
        } catch {
          // ended meanwhile
        }
      }
    };
    ending("SIGTERM");
    await until("the program's helpers to end", async () => programTree(this.exitFile).length === 0, 5000).catch(() => ending("SIGKILL"));
  }
}

/** A request as a step: its method, the path past the session, and the end of a script it runs. */
function request<T = any>(base: string, method: string, path: string, body?: unknown, limitMs?: number): Promise<T> {
  const script = (body as { script?: unknown } | undefined)?.script;
  const tail = typeof script === "string" ? ` "…${script.replace(/\s+/g, " ").slice(-100)}"` : "";
  return step(`WebDriver ${method} ${path || "/"}${tail}`, () => send<T>(base, method, path, body, limitMs));
}

async function send<T>(base: string, method: string, path: string, body?: unknown, limitMs?: number): Promise<T> {
  const res = await fetch(base + path, {
    method,
    signal: limitMs ? AbortSignal.timeout(limitMs) : undefined,
    headers: body === undefined ? {} : { "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = (await res.json().catch(() => ({}))) as { value?: any };
  if (!res.ok) throw new Error(`WebDriver ${method} ${path}: ${JSON.stringify(json.value ?? json)}`);
  return json.value as T;
}

/**
 * What the main pages' web storage holds on disk, key by key. WebKit writes a page's changes to
 * this database on a timer of its own, so a test that ends the program abruptly first waits until
 * what it relies on is here.
 */
export function storageOnDisk(home: string): Record<string, string> {
  const file = join(home, "data/com.nordquill.velmora/webview/localstorage/app_localhost_0.localstorage");
  if (!existsSync(file)) return {};
  const run = spawnSync("sqlite3", ["-json", "-cmd", ".timeout 5000", file, "SELECT key, hex(value) AS value FROM ItemTable"], { encoding: "utf8" });
  if (run.status !== 0) return {};
  const rows = (run.stdout.trim() ? JSON.parse(run.stdout) : []) as { key: string; value: string }[];
  // Values are kept as UTF-16 text.
  return Object.fromEntries(rows.map((row) => [row.key, Buffer.from(row.value, "hex").toString("utf16le")]));
}

/** Waits until the disk holds these web storage entries (null: the key is gone). */
export async function untilStorageOnDisk(app: App, entries: Record<string, string | null>, timeoutMs = 60_000): Promise<void> {
  await until(`web storage on disk to hold ${Object.keys(entries).join(", ")}`, async () => {
    const disk = storageOnDisk(app.home);
    return Object.entries(entries).every(([key, value]) => (disk[key] ?? null) === value);
  }, timeoutMs, 100);
}

/** Waits until the disk holds everything the current page's web storage holds now. */
export async function untilPageStorageOnDisk(app: App, timeoutMs = 60_000): Promise<void> {
  const page = await app.exec<Record<string, string>>("return Object.fromEntries(Object.keys(localStorage).map((k) => [k, localStorage.getItem(k)]));");
  await untilStorageOnDisk(app, page, timeoutMs);
}

// What the X server shows: visible top-level windows named `name`, with their sizes.
export async function visibleWindows(name: string): Promise<{ id: string; x: number; y: number; width: number; height: number }[]> {
  const ids = await output("xdotool", ["search", "--onlyvisible", "--name", `^${name}$`]).catch(() => "");
  const out = [];
  for (const id of ids.split("\n").filter(Boolean)) {
    const info = await output("xwininfo", ["-id", id]).catch(() => "");
    const width = Number(/Width: (\d+)/.exec(info)?.[1]);
    const height = Number(/Height: (\d+)/.exec(info)?.[1]);
    const x = Number(/Absolute upper-left X: +(-?\d+)/.exec(info)?.[1]);
    const y = Number(/Absolute upper-left Y: +(-?\d+)/.exec(info)?.[1]);
    if (width && height) out.push({ id, x, y, width, height });
  }
  return out;
}

export function output(cmd: string, args: string[], env?: Record<string, string>): Promise<string> {
  return new Promise((done, fail) => {
    const child = spawn(cmd, args, { env, stdio: ["ignore", "pipe", "ignore"] });
    let text = "";
    child.stdout.on("data", (d) => (text += d));
    child.on("error", fail);
    child.on("close", (code) => (code === 0 ? done(text) : fail(new Error(`${cmd} exited ${code}`))));
  });
}

// Runs the program directly (not through the driver), as a user starting it a second time.
export function startAgain(app: App, args: string[] = [], cwd?: string): Promise<{ status: number | null; ms: number }> {
  return new Promise((done) => {
    const t0 = performance.now();
    const child = spawn(velmoraBin, args, { env: app.env, cwd, stdio: "ignore" });
    child.on("close", (status) => done({ status, ms: performance.now() - t0 }));
  });
}

// The program processes started for one App (found by the exit file named in their environment).
export function appProcesses(exitFile: string): number[] {
  return programTree(exitFile)
    .filter(({ program }) => program.startsWith(velmoraBin))
    .map(({ pid }) => pid);
}

/** Every process the program and its driver started (they all carry the exit file's name), with its program's path. */
function programTree(exitFile: string): { pid: number; program: string }[] {
  const found: { pid: number; program: string }[] = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readFileSync(`/proc/${entry}/environ`, "utf8").includes(`VELMORA_EXIT_FILE=${exitFile}\0`)) {
        found.push({ pid: Number(entry), program: readFileSync(`/proc/${entry}/cmdline`, "utf8").split("\0")[0]! });
      }
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return found;
}

/** The WebKit web processes the program started. */
export function webProcesses(exitFile: string): number[] {
  const parents = new Set(appProcesses(exitFile));
  const found: number[] = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const status = readFileSync(`/proc/${entry}/status`, "utf8");
      if (parents.has(Number(/^PPid:\s+(\d+)/m.exec(status)?.[1])) && readFileSync(`/proc/${entry}/cmdline`, "utf8").includes("WebKitWebProcess")) found.push(Number(entry));
    } catch {
      // ended meanwhile
    }
  }
  return found;
}

/** A process's resident bytes; 0 once it has ended. */
export function residentBytes(pid: number): number {
  try {
    return Number(/^VmRSS:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/status`, "utf8"))?.[1] ?? 0) * 1024;
  } catch {
    return 0;
  }
}

/** The main window's web process: the program's largest. */
export const mainWebProcess = (exitFile: string): number => webProcesses(exitFile).sort((a, b) => residentBytes(b) - residentBytes(a))[0]!;

/** Page script that defines `deepFind(selector)`: the first match, looking inside shadow roots too. */
export const deepFindScript = `window.deepFind = window.deepFind || ((selector, root = document) => {
  const direct = root.querySelector(selector);
  if (direct) return direct;
  for (const element of root.querySelectorAll("*")) {
    if (element.shadowRoot) {
      const found = window.deepFind(selector, element.shadowRoot);
      if (found) return found;
    }
  }
  return null;
});`;
