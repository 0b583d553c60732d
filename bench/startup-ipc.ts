// Start-up and IPC figures of the real program, each beside an anchor measured in the same run.
// Run under a display (or `xvfb-run -a`):
//   npx tsx bench/startup-ipc.ts            full run: 5 starts of each, 64 MiB bodies
//   npx tsx bench/startup-ipc.ts --quick    one start of each, 4 MiB bodies (seconds)
//   --starts N                              N starts of each; --startup-only skips the IPC figures
// Start-up: the time from launch to the drawn main window, for the program and for the least
// GTK + WebKitGTK program that shows a window once its page has parsed (bench/startup-baseline.c,
// built here), started alternately in one X session; the memory of each process tree once shown;
// and where the program's start goes (its FW_START_TRACE marks). IPC: the command round trip, raw
// bytes echoed through a command, and the same bytes read by the page from the loopback media
// server and from the asset scheme.
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { App, output, root, until, velmoraBin } from "../tests/e2e/driver";
import { median } from "./support/measure";

const quick = process.argv.includes("--quick");
const startsArg = process.argv.indexOf("--starts");
const starts = startsArg > 0 ? Math.max(1, Number(process.argv[startsArg + 1]) || 1) : quick ? 1 : 5;
const startupOnly = process.argv.includes("--startup-only");
const bodyMiB = quick ? 4 : 64;
const MiB = 1 << 20;

const quantile = (sorted: number[], q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]!;
const nowEpochMs = () => performance.timeOrigin + performance.now();

// --- the anchor program ----------------------------------------------------------------------
const work = mkdtempSync(join(tmpdir(), "velmora-bench-"));
const baselineBin = join(work, "startup-baseline");
execFileSync("sh", ["-c", `cc -O2 -o '${baselineBin}' '${join(root, "bench/startup-baseline.c")}' $(pkg-config --cflags --libs webkit2gtk-4.1)`]);

// Visible top-level windows whose title matches `pattern`, with their widths.
async function shownWidths(pattern: string): Promise<number[]> {
  const ids = await output("xdotool", ["search", "--onlyvisible", "--name", pattern]).catch(() => "");
  const widths: number[] = [];
  for (const id of ids.split("\n").filter(Boolean)) {
    const info = await output("xwininfo", ["-id", id]).catch(() => "");
    widths.push(Number(/Width: (\d+)/.exec(info)?.[1]));
  }
  return widths;
}

// The process and all its descendants.
function tree(pid: number): number[] {
  const parents = new Map<number, number[]>();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      parents.set(ppid, [...(parents.get(ppid) ?? []), Number(entry)]);
    } catch {
      // gone meanwhile
    }
  }
  const out = [pid];
  for (let i = 0; i < out.length; i++) out.push(...(parents.get(out[i]!) ?? []));
  return out;
}

// Proportional set size of a process tree, in MiB.
function treePssMiB(pid: number): number {
  let kib = 0;
  for (const p of tree(pid)) {
    try {
      kib += Number(/^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${p}/smaps_rollup`, "utf8"))?.[1] ?? 0);
    } catch {
      // gone meanwhile
    }
  }
  return kib / 1024;
}

interface Start {
  ms: number;
  pssMiB: number;
  marks: Map<string, number>;
}

async function startOnce(bin: string, title: string): Promise<Start> {
  const home = mkdtempSync(join(work, "home-"));
  mkdirSync(join(home, "rt"));
  chmodSync(join(home, "rt"), 0o700);
  const trace = join(home, "trace.txt");
  const env = { ...process.env, HOME: home, XDG_RUNTIME_DIR: join(home, "rt"), FW_START_TRACE: trace } as Record<string, string>;
  const t0 = nowEpochMs();
  const child = spawn(bin, [], { env, stdio: "ignore" });
  await until("the window on screen", async () => (await shownWidths(title)).includes(1280), 60000, 5);
  const ms = nowEpochMs() - t0;
  const pssMiB = treePssMiB(child.pid!);
  child.kill("SIGTERM");
  await new Promise((r) => child.on("close", r));
  const marks = new Map<string, number>();
  try {
    for (const line of readFileSync(trace, "utf8").trim().split("\n")) {
      const [name, at] = line.split(" ");
      if (name && !marks.has(name)) marks.set(name, Number(at) - t0);
    }
  } catch {
    // the anchor keeps no trace
  }
  rmSync(home, { recursive: true, force: true });
  return { ms, pssMiB, marks };
}

const program: Start[] = [];
const baseline: Start[] = [];
for (let i = 0; i < starts; i++) {
  baseline.push(await startOnce(baselineBin, "^Baseline$"));
  program.push(await startOnce(velmoraBin, "Velmora$"));
}
const programMs = median(program.map((s) => s.ms));
const baselineMs = median(baseline.map((s) => s.ms));
const programPss = median(program.map((s) => s.pssMiB));
const baselinePss = median(baseline.map((s) => s.pssMiB));
const markNames = [...new Set(program.flatMap((s) => [...s.marks.keys()]))];
const breakdown = markNames
  .map((name) => ({ name, ms: median(program.map((s) => s.marks.get(name) ?? NaN).filter(Number.isFinite)) }))
  .sort((a, b) => a.ms - b.ms);

console.log(JSON.stringify({ startupToDrawnMainMs: { program: programMs, baseline: baselineMs }, memoryAtShownMiB: { program: programPss, baseline: baselinePss } }));
if (startupOnly) {
  rmSync(work, { recursive: true, force: true });
  console.table({
    [`start-up to drawn main window (ms, median of ${starts})`]: programMs.toFixed(0),
    "anchor: least GTK + WebKitGTK window (ms)": baselineMs.toFixed(0),
    "start-up against the anchor": (programMs / baselineMs).toFixed(2),
    "memory at shown (MiB)": programPss.toFixed(0),
    "memory at shown against the anchor": (programPss / baselinePss).toFixed(2),
  });
  console.table(Object.fromEntries(breakdown.map((m) => [m.name, m.ms.toFixed(0)])));
  process.exit(0);
}

// --- IPC ---------------------------------------------------------------------------------------
const app = await App.start();
await until("main", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }));
const latency = await app.run<number[]>(`
  const out = [];
  for (let i = 0; i < args[0]; i++) await ipc.invoke("plugin:app|version");
  for (let i = 0; i < args[1]; i++) {
    const t = performance.now();
    await ipc.invoke("plugin:app|version");
    out.push(performance.now() - t);
  }
  return out;`, quick ? 20 : 200, quick ? 200 : 2000);
latency.sort((a, b) => a - b);

const library = join(app.home, "data/com.nordquill.velmora/library");
mkdirSync(library, { recursive: true });
const file = join(library, "bench.bin");
writeFileSync(file, Buffer.alloc(bodyMiB * MiB, 7));
// One timed move per call, each well within the driver's script time limit.
const moveOnce = `
  const [size, path, how] = args;
  const t = performance.now();
  let got = 0;
  if (how === "echo") got = (await ipc.invoke("plugin:automation|echo", new Uint8Array(size).fill(7))).byteLength;
  else {
    const base = window.__VELMORA_ASSET_BASE__;
    const url = how === "loopback" ? base + encodeURIComponent(path) : "asset://localhost/" + encodeURIComponent(path);
    got = (await (await fetch(url)).arrayBuffer()).byteLength;
  }
  if (got !== size) throw new Error("moved " + got + " of " + size);
  return performance.now() - t;`;
const paths: Record<string, number> = {};
for (const how of ["echo", "loopback", "assetScheme"]) {
  const times: number[] = [];
  for (let i = 0; i < (quick ? 1 : 3); i++) times.push(await app.run<number>(moveOnce, bodyMiB * MiB, file, how));
  paths[how] = median(times);
}
await app.stop();
rmSync(work, { recursive: true, force: true });

const rate = (mib: number, ms: number) => +(mib / (ms / 1000)).toFixed(0);
const echoMiBps = rate(2 * bodyMiB, paths["echo"]!); // both directions counted
const loopbackMiBps = rate(bodyMiB, paths["loopback"]!);
const assetMiBps = rate(bodyMiB, paths["assetScheme"]!);
const fastest = Math.max(echoMiBps, Number.isFinite(loopbackMiBps) ? loopbackMiBps : 0, assetMiBps);

const figures = {
  quick,
  startupToDrawnMainMs: { program: +programMs.toFixed(0), baseline: +baselineMs.toFixed(0), ratio: +(programMs / baselineMs).toFixed(2), starts },
  memoryAtShownMiB: { program: +programPss.toFixed(0), baseline: +baselinePss.toFixed(0), ratio: +(programPss / baselinePss).toFixed(2) },
  startBreakdownMs: Object.fromEntries(breakdown.map((m) => [m.name, +m.ms.toFixed(0)])),
  roundTripMs: { median: quantile(latency, 0.5), p99: quantile(latency, 0.99) },
  rawBytesMiBps: { commandEcho: echoMiBps, loopbackFetch: loopbackMiBps, assetScheme: assetMiBps, commandToFastest: +(echoMiBps / fastest).toFixed(2), bodyMiB },
};
console.log(JSON.stringify(figures));
console.table({
  [`start-up to drawn main window (ms, median of ${starts})`]: programMs.toFixed(0),
  "anchor: least GTK + WebKitGTK window (ms)": baselineMs.toFixed(0),
  "start-up against the anchor": (programMs / baselineMs).toFixed(2),
  "memory at shown against the anchor": (programPss / baselinePss).toFixed(2),
  "command round trip (ms, median)": quantile(latency, 0.5).toFixed(3),
  "raw bytes through a command (MiB/s, both ways)": echoMiBps,
  "raw bytes from the loopback server (MiB/s)": loopbackMiBps,
  "raw bytes from the asset scheme (MiB/s)": assetMiBps,
});
console.table(Object.fromEntries(breakdown.map((m) => [m.name, m.ms.toFixed(0)])));
