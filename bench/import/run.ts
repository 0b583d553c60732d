// The add chooser in the real program, against plain tools in the same run:
//  - a large video given by path, copied into the library (the files plugin's ranged copy in
//    4 MiB slices into a hidden part file), against `cp` of the same file (goal ≤ 1.3× the wall
//    time), and how much the web process grows meanwhile (goal < 64 MiB);
//  - sorting 1,000 files given by path (900 pictures, scripts and side files, 100 short MP4s),
//    against the files plugin's recursive listing plus a 16 KiB read of each file (goal ≤ 1.5×).
//   xvfb-run -a -s "-screen 0 1920x1080x24" npx tsx bench/import/run.ts           2 GiB, 1,000 files
//   xvfb-run -a -s "-screen 0 1920x1080x24" npx tsx bench/import/run.ts --quick   64 MiB, 100 files
import { execFileSync, spawnSync } from "node:child_process";
import { closeSync, copyFileSync, mkdirSync, openSync, rmSync, writeFileSync, writeSync } from "node:fs";
import { loadavg } from "node:os";
import { join } from "node:path";
import { App, mainWebProcess, residentBytes, sleep, until, velmoraBin } from "../../tests/e2e/driver";
import { pageBundle } from "../../tests/e2e/page-bundle";

const quick = process.argv.includes("--quick");
const MiB = 1 << 20;
const mib = Number(process.env["IMPORT_BENCH_MIB"] ?? (quick ? 64 : 2048));
const fileCount = quick ? 100 : 1000;
const load = () => loadavg()[0]!.toFixed(1);

function makeFile(path: string, size: number): void {
  const slice = Buffer.alloc(8 * MiB);
  const fd = openSync(path, "w");
  for (let at = 0, i = 0; at < size; at += slice.length, i++) {
    slice.fill(i & 255);
    writeSync(fd, slice, 0, Math.min(slice.length, size - at));
  }
  closeSync(fd);
}

const app = await App.start();
try {
  await until("main", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }));
  await app.run(`${await pageBundle("../../bench/import/entry.ts", "importBench")}`);
  const library = join(app.home, "data/com.nordquill.velmora/library");
  // The hand-off folder: files there are readable to the page, as opened files are.
  const outside = join(app.home, "cache/com.nordquill.velmora/shared");
  mkdirSync(outside, { recursive: true });
  mkdirSync(join(library, "Recordings/Video"), { recursive: true });

  // --- a large file --------------------------------------------------------------------------
  const big = join(outside, "big.mp4");
  makeFile(big, mib * MiB);
  const web = mainWebProcess(app.exitFile);
  const rounds = quick ? 1 : 4;
  const importMs: number[] = [];
  const cpMs: number[] = [];
  let growth = 0;
  // Both copies start with nothing waiting to be written: 2 GiB of the source still in the page
  // cache plus 2 GiB of a copy pass the kernel's dirty limits, and whichever copy ran into them
  // was held back while the disk caught up.
  const settle = () => execFileSync("sync");
  const importRound = async () => {
    const before = residentBytes(web);
    settle();
    await app.exec(
      `const b = window.importBench;
       window.benchDone = undefined;
       (async () => {
         const items = await b.classifyEntries(await b.gatherPaths([arguments[0]]));
         const started = performance.now();
         const r = await b.importItems(items, { video: "Recordings/Video", audio: "Recordings/Audio", images: "Recordings/Images", scripts: "Scripts", projects: "Projects" });
         if (r.added.length !== 1) throw new Error("not added");
         return performance.now() - started;
       })().then((ms) => (window.benchDone = { ms }), (e) => (window.benchDone = { error: String(e) }));
       return 1;`,
      big,
    );
    let peak = before;
    const done = await until(
      "the import",
      async () => {
        peak = Math.max(peak, residentBytes(web));
        return (await app.exec<{ ms?: number; error?: string } | null>("return window.benchDone || null;")) ?? undefined;
      },
      600_000,
      50,
    );
    if (done.error) throw new Error(done.error);
    importMs.push(done.ms!);
    growth = Math.max(growth, peak - before);
    rmSync(join(library, "Recordings/Video/big.mp4"));
  };
  const cpRound = () => {
    settle();
    const started = performance.now();
    execFileSync("cp", [big, join(library, "Recordings/Video/cp.mp4")]);
    cpMs.push(performance.now() - started);
    rmSync(join(library, "Recordings/Video/cp.mp4"));
  };
  // Alternately first: what the one before leaves to the disk falls on each side in turn.
  for (let round = 0; round < rounds; round++) {
    if (round % 2 === 0) {
      await importRound();
      cpRound();
    } else {
      cpRound();
      await importRound();
    }
    if (!quick) console.log(`round ${round + 1}: import ${importMs.at(-1)!.toFixed(0)} ms, cp ${cpMs.at(-1)!.toFixed(0)} ms`);
  }
  rmSync(big);
  const median = (v: number[]) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)]!;
  const ratio = median(importMs) / median(cpMs);
  console.log(`import of ${mib} MiB by path: ${median(importMs).toFixed(0)} ms; cp: ${median(cpMs).toFixed(0)} ms; ratio ${ratio.toFixed(2)} (goal ≤ 1.3); web process grew ${(growth / MiB).toFixed(1)} MiB (goal < 64); load ${load()}`);

  // --- many files ----------------------------------------------------------------------------
  const many = join(outside, "Many");
  const clip = join(app.home, "clip.mp4");
  const made = spawnSync(join(velmoraBin, "../velmora-ffmpeg"), ["-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-t", "1", "-c:v", "mpeg4", clip]);
  if (made.status !== 0) throw new Error(String(made.stderr));
  const kinds = ["jpg", "png", "md", "txt", "webp"];
  for (let i = 0; i < fileCount; i++) {
    const folder = join(many, `Folder ${i % 10}`);
    mkdirSync(folder, { recursive: true });
    if (i % 10 === 0) {
      copyFileSync(clip, join(folder, `clip ${i}.mp4`));
    } else if (i % 10 === 1) {
      writeFileSync(join(folder, `clip ${i - 1}.mp4.transcript.json`), '{"segments":[]}');
    } else {
      writeFileSync(join(folder, `file ${i}.${kinds[i % kinds.length]}`), Buffer.alloc(2048, i & 255));
    }
  }
  const times = await app.run<{ sort: number; list: number }>(
    `const b = window.importBench;
     const [root] = args;
     const started = performance.now();
     const items = await b.classifyEntries(await b.gatherPaths([root]));
     const sort = performance.now() - started;
     if (items.length === 0) throw new Error("nothing sorted");
     // The anchor: the recursive listing with each entry's status, and 16 KiB of each file.
     const begun = performance.now();
     const walk = async (path) => {
       for (const entry of await ipc.invoke("plugin:fs|read_dir", { path })) {
         const child = path + "/" + entry.name;
         const status = await ipc.invoke("plugin:fs|stat", { path: child });
         if (status.isDirectory) await walk(child);
         else {
           const rid = await ipc.invoke("plugin:fs|open", { path: child, options: { read: true } });
           await ipc.invoke("plugin:fs|read", { rid, len: 16384 });
           await ipc.invoke("plugin:resources|close", { rid });
         }
       }
     };
     await walk(root);
     return { sort, list: performance.now() - begun };`,
    many,
  );
  console.log(`sorting ${fileCount} files by path: ${times.sort.toFixed(0)} ms; listing + 16 KiB reads: ${times.list.toFixed(0)} ms; ratio ${(times.sort / times.list).toFixed(2)} (goal ≤ 1.5); load ${load()}`);
  await sleep(0);
} finally {
  await app.stop();
  rmSync(app.home, { recursive: true, force: true });
}
