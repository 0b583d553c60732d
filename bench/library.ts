// Library figures: listing a folder of 10,000 files, and saving a large file
// compared with `cp` of the same file on the same disk.
//   npx tsx bench/library.ts            the library code over real folders (through the test adapter)
//   xvfb-run -a npx tsx bench/library.ts --app
//                                       the same, then through the real program's files plugin
//   ... --quick                         small sizes, to check that it runs
// Sizes: LIBRARY_BENCH_FILES (10000) and LIBRARY_BENCH_MIB (512).
import { execFileSync } from "node:child_process";
import { closeSync, mkdirSync, openAsBlob, openSync, rmSync, statSync, writeSync } from "node:fs";
import { join } from "node:path";
import { DiskLibrary } from "../web/library/disk-library";
import { NodeFilesAdapter } from "../web/library/testing/node-files-adapter";

// --quick: 500 files and 16 MiB, a check that the benchmark still runs (seconds).
const quick = process.argv.includes("--quick");
const fileCount = Number(process.env["LIBRARY_BENCH_FILES"] ?? (quick ? 500 : 10_000));
const mib = Number(process.env["LIBRARY_BENCH_MIB"] ?? (quick ? 16 : 512));
const MiB = 1 << 20;

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
}

async function timed<T>(work: () => Promise<T>): Promise<number> {
  const started = performance.now();
  await work();
  return performance.now() - started;
}

function fillFolder(folder: string): void {
  mkdirSync(folder, { recursive: true });
  for (let i = 0; i < fileCount; i++) closeSync(openSync(join(folder, `Take ${i}.webm`), "w"));
}

/** A file of `mib` MiB of varied bytes, written a slice at a time. */
function makeSource(path: string): void {
  const slice = Buffer.alloc(4 * MiB);
  const fd = openSync(path, "w");
  for (let i = 0; i < mib / 4; i++) {
    slice.fill(i & 255);
    writeSync(fd, slice);
  }
  closeSync(fd);
}

function cpMs(from: string, to: string): number {
  const started = performance.now();
  execFileSync("cp", [from, to]);
  const ms = performance.now() - started;
  rmSync(to);
  return ms;
}

const rate = (ms: number) => `${((mib * 1000) / ms).toFixed(0)} MiB/s`;

// --- the library code over real folders ----------------------------------------------------
const files = new NodeFilesAdapter();
const lib = new DiskLibrary({ invoke: files.invoker() });
try {
  const folder = "Recordings/Video/Many";
  fillFolder(files.abs(folder));
  const collator = new Intl.Collator("en", { numeric: true });
  const listMs: number[] = [];
  for (let i = 0; i < 5; i++) {
    listMs.push(
      await timed(async () => {
        const entries = await lib.list(folder);
        entries.sort((a, b) => collator.compare(a.name, b.name));
        if (entries.length !== fileCount) throw new Error(`listed ${entries.length} of ${fileCount}`);
      }),
    );
  }

  const source = join(files.home, "source.bin");
  makeSource(source);
  const saveMs: number[] = [];
  const copyMs: number[] = [];
  for (let i = 0; i < 3; i++) {
    const blob = await openAsBlob(source);
    saveMs.push(await timed(() => lib.writeBlob(`Recordings/Video/saved ${i}.bin`, blob)));
    if (statSync(files.abs(`Recordings/Video/saved ${i}.bin`)).size !== mib * MiB) throw new Error("incomplete save");
    rmSync(files.abs(`Recordings/Video/saved ${i}.bin`));
    copyMs.push(cpMs(source, files.abs("Recordings/Video/copied.bin")));
  }
  console.log("library code over real folders (Node, files plugin's commands on node:fs):");
  console.log(`  list + sort ${fileCount} files: median ${median(listMs).toFixed(0)} ms`);
  console.log(`  save ${mib} MiB in 4 MiB slices: ${rate(median(saveMs))}; cp of the same file: ${rate(median(copyMs))}`);
} finally {
  await files.dispose();
}

// --- the real program ------------------------------------------------------------------------
if (process.argv.includes("--app")) {
  const { App, until } = await import("../tests/e2e/driver");
  const app = await App.start();
  try {
    await until("main", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }));
    const library = join(app.home, "data/com.nordquill.velmora/library");
    const folder = join(library, "Recordings/Video/Many");
    fillFolder(folder);
    // The disk library's listing: the folder's names, then the status of every entry at once.
    const listMs = await app.run<number[]>(
      `
      const out = [];
      for (let round = 0; round < 5; round++) {
        const started = performance.now();
        const names = await ipc.invoke("plugin:fs|read_dir", { path: args[0] });
        const entries = await Promise.all(names.map(async (entry) => ({ entry, status: await ipc.invoke("plugin:fs|stat", { path: args[0] + "/" + entry.name }) })));
        const collator = new Intl.Collator("en", { numeric: true });
        entries.sort((a, b) => collator.compare(a.entry.name, b.entry.name));
        if (entries.length !== args[1]) throw new Error("listed " + entries.length);
        out.push(performance.now() - started);
      }
      return out;`,
      folder,
      fileCount,
    );
    // The disk library's save: 4 MiB slices into a hidden part file, renamed into place.
    const saveMs: number[] = [];
    const copyMs: number[] = [];
    const source = join(app.home, "source.bin");
    makeSource(source);
    for (let i = 0; i < 3; i++) {
      saveMs.push(
        await app.run<number>(
          `
          const [folder, size] = args;
          const slice = 4 << 20;
          const started = performance.now();
          const part = folder + "/.saved.bin.part";
          const rid = await ipc.invoke("plugin:fs|open", { path: part, options: { write: true, create: true, truncate: true } });
          for (let at = 0, i = 0; at < size; at += slice, i++) {
            const bytes = new Uint8Array(Math.min(slice, size - at));
            bytes.fill(i & 255);
            await ipc.invoke("plugin:fs|write", bytes, { rid: String(rid) });
            bytes.buffer.transfer(0);
          }
          await ipc.invoke("plugin:resources|close", { rid });
          await ipc.invoke("plugin:fs|rename", { oldPath: part, newPath: folder + "/saved.bin" });
          await ipc.invoke("plugin:fs|remove", { path: folder + "/saved.bin" });
          return performance.now() - started;`,
          join(library, "Recordings/Video"),
          mib * MiB,
        ),
      );
      copyMs.push(cpMs(source, join(library, "Recordings/Video/copied.bin")));
    }
    console.log("the real program (page → files plugin):");
    console.log(`  list + sort ${fileCount} files: median ${median(listMs).toFixed(0)} ms`);
    console.log(`  save ${mib} MiB in 4 MiB slices: ${rate(median(saveMs))}; cp of the same file: ${rate(median(copyMs))}`);
  } finally {
    await app.stop();
    rmSync(app.home, { recursive: true, force: true });
  }
}

