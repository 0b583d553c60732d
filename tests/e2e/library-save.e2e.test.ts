// A 1 GiB file saved into the library from the page with bounded memory. The
// store is bundled into the app and not reachable from a test, so the page runs
// the store's save loop itself, the same commands in the same order: slices of
// 4 MiB made one at a time, each written through an open handle into a hidden
// ".part" sibling and its memory released at once, then the part renamed into
// place. The web process's peak resident size is read from /proc.
import { closeSync, openSync, readSync, readFileSync, readdirSync, statSync, rmSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { App, until, webProcesses } from "./driver";

let app: App;
let library: string;
beforeAll(async () => {
  app = await App.start();
  await until("main", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }));
  library = join(app.home, "data/com.nordquill.velmora/library");
});
// The gigabyte written goes with the run's home folder.
afterAll(async () => {
  await app?.stop();
  if (app) rmSync(app.home, { recursive: true, force: true });
});

const MiB = 1 << 20;
const kib = (status: string, field: string) => Number(new RegExp(`^${field}:\\s+(\\d+) kB`, "m").exec(status)?.[1] ?? 0);

/** Resident and peak resident bytes; nothing for a process that has ended (the splash's). */
const memory = (pid: number) => {
  let status = "";
  try {
    status = readFileSync(`/proc/${pid}/status`, "utf8");
  } catch {
    // ended
  }
  return { rss: kib(status, "VmRSS") * 1024, peak: kib(status, "VmHWM") * 1024 };
};

describe("saving into the library", () => {
  it("writes 1 GiB in slices while the web process grows by less than 150 MiB", async () => {
    const pids = webProcesses(app.exitFile);
    expect(pids.length).toBeGreaterThan(0);
    const before = Math.max(...pids.map((pid) => memory(pid).peak));
    let sampled = 0;
    const sampler = setInterval(() => {
      for (const pid of pids) sampled = Math.max(sampled, memory(pid).rss);
    }, 50);
    const folder = join(library, "Recordings/Video");
    let result: { ms: number };
    try {
      result = await app.run<{ ms: number }>(
        `
        const [folder, name, size, slice] = args;
        const part = folder + "/." + name + ".part";
        await ipc.invoke("plugin:fs|mkdir", { path: folder, options: { recursive: true } });
        const rid = await ipc.invoke("plugin:fs|open", { path: part, options: { write: true, create: true, truncate: true } });
        const started = performance.now();
        for (let at = 0, i = 0; at < size; at += slice, i++) {
          const bytes = new Uint8Array(Math.min(slice, size - at));
          bytes.fill(i & 255);
          let rest = bytes;
          while (rest.length > 0) rest = rest.subarray(await ipc.invoke("plugin:fs|write", rest, { rid: String(rid) }));
          bytes.buffer.transfer(0);
        }
        await ipc.invoke("plugin:resources|close", { rid });
        await ipc.invoke("plugin:fs|rename", { oldPath: part, newPath: folder + "/" + name });
        return { ms: performance.now() - started };`,
        folder,
        "big.bin",
        1024 * MiB,
        4 * MiB,
      );
    } finally {
      clearInterval(sampler);
    }
    const peak = Math.max(...pids.map((pid) => memory(pid).peak));
    console.log(
      `1 GiB saved in ${(result.ms / 1000).toFixed(1)} s (${((1024 * 1000) / result.ms).toFixed(0)} MiB/s); ` +
        `web process peak resident ${(peak / MiB).toFixed(0)} MiB (${(before / MiB).toFixed(0)} MiB before), highest sampled ${(sampled / MiB).toFixed(0)} MiB`,
    );
    // Held whole, 1 GiB would show; slices keep the growth small whatever the page held before.
    expect(peak - before).toBeLessThan(150 * MiB);

    const file = join(folder, "big.bin");
    expect(statSync(file).size).toBe(1024 * MiB);
    expect(readdirSync(folder)).toEqual(["big.bin"]);
    const fd = openSync(file, "r");
    try {
      for (const i of [0, 1, 127, 255]) {
        const byte = Buffer.alloc(2);
        readSync(fd, byte, 0, 2, i * 4 * MiB + 4 * MiB - 1);
        expect([...byte], `slice ${i}`).toEqual([i & 255, (i + 1) & 255]);
      }
    } finally {
      closeSync(fd);
    }
  }, 300_000);
});
