// Library tree figures: building the trees of a library of 10,000 files in 200 folders against
// the store's plain recursive listing of the same folders in the same run; a fuzzy search over
// 10,000 entries; and the bytes the audio-only detection reads per file.
// Run: node --input-type=module -e "await (await import('vite')).runnerImport('./bench/library-tree.ts', { configFile: false })"
// Quick mode (small sizes, one round): LIBRARY_TREE_BENCH=quick
import { execFileSync } from "node:child_process";
import { closeSync, mkdirSync, openSync, readSync, statSync } from "node:fs";
import { join } from "node:path";
import { fuzzySearch } from "../web/library/browser/fuzzy-search";
import { DiskLibrary } from "../web/library/disk-library";
import { NodeFilesAdapter } from "../web/library/testing/node-files-adapter";
import { bytesRead, isAudioOnlySource } from "../web/library/tree/audio-only";
import { arrangeRecordings, buildMediaTree, recordingsRoot } from "../web/library/tree/build-tree";
import { allItems } from "../web/library/tree/types";
import type { LibraryEntry } from "../web/library/backend";
import { median } from "./support/measure";

const quick = process.env["LIBRARY_TREE_BENCH"] === "quick";
const folders = quick ? 20 : 200;
const perFolder = quick ? 25 : 50;
const rounds = quick ? 1 : 5;

async function timed(work: () => Promise<unknown>): Promise<number> {
  const started = performance.now();
  await work();
  return performance.now() - started;
}

const files = new NodeFilesAdapter();
try {
  const lib = new DiskLibrary({ invoke: files.invoker() });
  for (let f = 0; f < folders; f++) {
    const folder = files.abs(`Recordings/Video/Shoot ${f}`);
    mkdirSync(folder, { recursive: true });
    for (let i = 0; i < perFolder; i++) closeSync(openSync(join(folder, `Take ${i}${i % 5 === 0 ? ".m4a" : ".webm"}`), "w"));
  }
  mkdirSync(files.abs("Recordings/Audio"), { recursive: true });
  mkdirSync(files.abs("Recordings/Images"), { recursive: true });

  // The anchor: every folder of Recordings listed once, recursively, as the store lists.
  const walk = async (path: string, out: LibraryEntry[]) => {
    const entries = await lib.list(path);
    out.push(...entries);
    await Promise.all(entries.filter((e) => e.kind === "dir").map((e) => walk(e.path, out)));
    return out;
  };
  const listMs: number[] = [];
  const treeMs: number[] = [];
  let itemCount = 0;
  const listOnce = async () => listMs.push(await timed(() => walk("Recordings", [])));
  const treeOnce = async () =>
    treeMs.push(
      await timed(async () => {
        const whole = await buildMediaTree(lib, recordingsRoot, () => undefined);
        itemCount = allItems(arrangeRecordings(whole).media).length;
      }),
    );
  // A warm-up of each, then rounds in alternating order so neither always runs first.
  await listOnce();
  await treeOnce();
  listMs.length = 0;
  treeMs.length = 0;
  for (let round = 0; round < rounds; round++) {
    if (round % 2 === 0) {
      await listOnce();
      await treeOnce();
    } else {
      await treeOnce();
      await listOnce();
    }
  }
  if (itemCount !== folders * perFolder) throw new Error(`the tree holds ${itemCount} of ${folders * perFolder} items`);

  // Fuzzy search over the same entries, index built per search as the pickers do.
  const whole = await buildMediaTree(lib, recordingsRoot, () => undefined);
  const entries = allItems(whole).map((item) => ({ name: item.name, folder: item.path.split("/").slice(2, -1).join(" \u203a "), keywords: "" }));
  // The first search builds the index; the picker's later keystrokes reuse it.
  const firstMs = await timed(async () => fuzzySearch(entries, "take 4"));
  const searchMs: number[] = [];
  for (const query of ["take 42", "shoot 17 take", "tkae", "shoot 199", "shoot 7", "take"]) searchMs.push(await timed(async () => fuzzySearch(entries, query)));

  // Audio-only detection: bytes handed to the demuxer against each file's size.
  const media = join(files.home, "media");
  mkdirSync(media, { recursive: true });
  const seconds = quick ? "2" : "20";
  const made: [string, string[]][] = [
    ["video.mp4", ["-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25", "-f", "lavfi", "-i", "sine", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest"]],
    ["video.webm", ["-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25", "-f", "lavfi", "-i", "sine", "-c:v", "libvpx", "-deadline", "realtime", "-b:v", "1M", "-c:a", "libopus", "-shortest"]],
    ["sound.mp4", ["-f", "lavfi", "-i", "sine", "-c:a", "aac"]],
  ];
  const detection: string[] = [];
  for (const [name, args] of made) {
    const path = join(media, name);
    execFileSync("ffmpeg", ["-hide_banner", "-v", "error", "-y", ...args, "-t", seconds, path]);
    const size = statSync(path).size;
    const fd = openSync(path, "r");
    const before = bytesRead.total;
    const audioOnly = await isAudioOnlySource({
      size,
      read: async (start, end) => {
        const bytes = new Uint8Array(end - start);
        const got = readSync(fd, bytes, 0, bytes.length, start);
        return bytes.subarray(0, got);
      },
    });
    closeSync(fd);
    const read = bytesRead.total - before;
    detection.push(`${name}: ${(size / 1024).toFixed(0)} KiB, read ${(read / 1024).toFixed(1)} KiB (${((100 * read) / size).toFixed(1)}%), audio-only ${audioOnly}`);
  }

  const list = median(listMs);
  const tree = median(treeMs);
  console.log(`library tree figures${quick ? " (quick)" : ""}: ${folders * perFolder} files in ${folders} folders, median of ${rounds}`);
  console.log(`  store's recursive listing: ${list.toFixed(0)} ms`);
  console.log(`  building the trees:        ${tree.toFixed(0)} ms (${(tree / list).toFixed(2)}x the listing; goal <= 1.5x)`);
  console.log(`  fuzzy search over ${entries.length} entries: first (with the index) ${firstMs.toFixed(1)} ms; then median ${median(searchMs).toFixed(1)} ms, slowest ${Math.max(...searchMs).toFixed(1)} ms (goal < 30 ms)`);
  console.log(`  audio-only detection, bytes read per file:`);
  for (const line of detection) console.log(`    ${line}`);
} finally {
  await files.dispose();
}
