// Start-up and IPC figures of the real program. Run under a display (or `xvfb-run -a`):
//   npx tsx bench/startup-ipc.ts
// Prints: time from launch to the first drawn main window, command round-trip latency, and
// raw-byte throughput of a 64 MiB body each way.
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, chmodSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { App, until, velmoraBin, visibleWindows } from "../tests/e2e/driver";

function quantile(sorted: number[], q: number) {
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]!;
}

async function startupMs(): Promise<number> {
  const home = mkdtempSync(join(tmpdir(), "velmora-bench-"));
  mkdirSync(join(home, "rt"));
  chmodSync(join(home, "rt"), 0o700);
  const env = { ...process.env, HOME: home, XDG_RUNTIME_DIR: join(home, "rt") } as Record<string, string>;
  const t0 = performance.now();
  const child = spawn(velmoraBin, [], { env, stdio: "ignore" });
  await until("main on screen", async () => (await visibleWindows("Velmora")).some((w) => w.width === 1280), 10000, 5);
  const ms = performance.now() - t0;
  child.kill("SIGTERM");
  await new Promise((r) => child.on("close", r));
  return ms;
}

const runs: number[] = [];
for (let i = 0; i < 5; i++) runs.push(await startupMs());
runs.sort((a, b) => a - b);

const app = await App.start();
await until("main", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }));
const latency = await app.run<number[]>(`
  const out = [];
  for (let i = 0; i < 200; i++) await ipc.invoke("plugin:app|version");
  for (let i = 0; i < 2000; i++) {
    const t = performance.now();
    await ipc.invoke("plugin:app|version");
    out.push(performance.now() - t);
  }
  return out;`);
latency.sort((a, b) => a - b);
const throughput = await app.run<number[]>(`
  const bytes = new Uint8Array(64 << 20).fill(7);
  const out = [];
  for (let i = 0; i < 3; i++) {
    const t = performance.now();
    await ipc.invoke("plugin:automation|echo", bytes);
    out.push(performance.now() - t);
  }
  return out;`);
await app.stop();
throughput.sort((a, b) => a - b);

const figures = {
  startupToMainShownMs: { median: runs[2], min: runs[0], max: runs[4] },
  roundTripMs: { median: quantile(latency, 0.5), p95: quantile(latency, 0.95), p99: quantile(latency, 0.99) },
  raw64MiBEchoMs: { median: throughput[1] },
  rawThroughputMiBps: { eachWay: +((64 * 2) / (throughput[1]! / 1000)).toFixed(0) },
};
console.log(JSON.stringify(figures));
console.table({
  "start-up to drawn main window (ms, median of 5)": runs[2]!.toFixed(0),
  "command round trip (ms, median)": quantile(latency, 0.5).toFixed(3),
  "command round trip (ms, p99)": quantile(latency, 0.99).toFixed(3),
  "64 MiB raw echo (ms)": throughput[1]!.toFixed(0),
  "raw bytes (MiB/s, both ways counted)": figures.rawThroughputMiBps.eachWay,
});
