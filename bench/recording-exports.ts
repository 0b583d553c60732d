// Converting a recording for export through the page code (exportCopy: the
// chapters metadata file, the conversion into a hidden work file, the move into
// place, the source record) against bare velmora-ffmpeg running the same
// argument list, alternating rounds; then a repeat on the unchanged file, which
// uses the copy made.
// Run: node --input-type=module -e "await (await import('vite')).runnerImport('./bench/recording-exports.ts', { configFile: false })"
// (EXPORTS_QUICK=1: a 10-second 320x240 clip and one round; ROUNDS=n for more than 3;
// EXPORTS_SECONDS=n for a shorter recording). Made at run time: a 10-minute 1080p30 H.264/AAC MKV
// with three chapters. Prints the median wall times and the ratios (goals: exportCopy ≤ 1.05 × bare
// ffmpeg; the repeat ≤ 0.01 × the first).
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { cpus, loadavg } from "node:os";
import { join } from "node:path";
import { ffmpegDirect } from "../web/base/ffmpeg/testing/media";
import { installHost } from "../web/editing/recording/testing/page-host";
import { bareSidecar, inSeconds, median } from "./support/measure";

const quick = process.env.EXPORTS_QUICK === "1";
const seconds = quick ? 10 : Number(process.env.EXPORTS_SECONDS ?? 600);
const size = quick ? "320x240" : "1920x1080";
const rounds = quick ? 1 : Number(process.env.ROUNDS ?? 3);

const host = installHost();
const { exportCopy } = await import("../web/editing/exports/exports");
const { chaptersFile } = await import("../web/editing/export/join-graph");

try {
  const media = "Recordings/Video/talk.mkv";
  mkdirSync(host.files.abs("Recordings/Video"), { recursive: true });
  await ffmpegDirect([
    "-hide_banner", "-y", "-f", "lavfi", "-i", `testsrc2=d=${seconds}:s=${size}:r=30`, "-f", "lavfi", "-i", `sine=frequency=300:d=${seconds}`,
    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", host.files.abs(media),
  ]);
  const third = Math.round((seconds / 3) * 1e6);
  const chapterList = [0, 1, 2].map((i) => ({ at: i * third, title: `Part ${i + 1}` }));
  writeFileSync(host.files.abs(media) + ".chapters.json", JSON.stringify({ title: "talk", duration: seconds * 1e6, chapters: chapterList }));
  const exports = host.files.abs("Exports");
  const scratch = join(host.files.home, "bare");
  mkdirSync(scratch, { recursive: true });
  const page: number[] = [];
  const bare: number[] = [];
  const repeat: number[] = [];
  for (let round = 0; round < rounds; round++) {
    rmSync(exports, { recursive: true, force: true });
    const before = host.shell.spawned.length;
    let started = performance.now();
    await exportCopy(media, "mp4");
    page.push(performance.now() - started);
    started = performance.now();
    await exportCopy(media, "mp4");
    repeat.push(performance.now() - started);
    // The same conversion by hand: its chapters file kept aside, the output in a folder of its own.
    // The last encoder tried is the one that worked (ones this machine lacks fail first).
    const args = host.shell.spawned.slice(before).filter((list) => list.includes("-movflags")).at(-1)!;
    const chapters = join(scratch, "chapters.txt");
    const at = args.indexOf("-map_chapters");
    if (at > 0) writeFileSync(chapters, chaptersFile(chapterList, seconds * 1e6)!);
    const bareArgs = args.map((arg, i) => (i === args.length - 1 ? join(scratch, "talk.mp4") : at > 0 && i === at - 1 ? chapters : arg));
    started = performance.now();
    await bareSidecar(bareArgs);
    bare.push(performance.now() - started);
  }
  const [p, b, r] = [median(page), median(bare), median(repeat)];
  console.log(`recording exports: ${seconds} s ${size}, ${rounds} round(s), load ${loadavg()[0]!.toFixed(1)} on ${cpus().length} cores`);
  console.log(`exportCopy ${inSeconds(p)} vs bare ffmpeg ${inSeconds(b)}: ${(p / b).toFixed(3)}× (goal ≤ 1.05)`);
  console.log(`repeat on the unchanged file ${r.toFixed(1)} ms: ${(r / p).toFixed(4)} of the first (goal ≤ 0.01)`);
} finally {
  host.uninstall();
}
