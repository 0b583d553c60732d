// Combining a take through the page code (combineTake: two input probes, the
// encoder list, the work file and its move into place) against bare
// velmora-ffmpeg running the identical combine argument list, alternating rounds.
// Run: node --input-type=module -e "await (await import('vite')).runnerImport('./bench/take-combine.ts', { configFile: false })"
// (TAKE_COMBINE_QUICK=1: a 3-second take and one round; ROUNDS=n for more than 3;
// TAKE_COMBINE_SECONDS=n for a shorter take). Made at run time by velmora-ffmpeg
// from generated pictures and tones: a 60-second 2560 × 1440 MP4 with AAC and a
// 1280 × 720 WebM with Opus. Prints the median wall times and their ratio (goal ≤ 1.05).
import { mkdirSync, rmSync } from "node:fs";
import { cpus, loadavg } from "node:os";
import { installHost } from "../web/editing/recording/testing/page-host";
import { makeTakeMedia } from "../web/recording/layouts/testing/take-media";
import { bareSidecar, inSeconds, median } from "./support/measure";

const quick = process.env.TAKE_COMBINE_QUICK === "1";
const seconds = quick ? 3 : Number(process.env.TAKE_COMBINE_SECONDS ?? 60);
const rounds = quick ? 1 : Number(process.env.ROUNDS ?? 3);

const host = installHost();
const { combineTake } = await import("../web/recording/layouts/combine-take");
const { arrangeTake } = await import("../web/recording/layouts/take-layouts");

try {
  const folder = "Recordings/Video";
  mkdirSync(host.files.abs(folder), { recursive: true });
  const screen = `${folder}/.Bench - Screen.mp4`;
  const camera = `${folder}/.Bench - Camera.webm`;
  // The camera at 5 pictures a second: this FFmpeg's VP8 encoder makes a 30-a-second one slowly.
  await makeTakeMedia(host.files.abs(screen), host.files.abs(camera), { seconds, cameraRate: 5 });
  const arrangement = arrangeTake("corner-br", "medium", { width: 2560, height: 1440 }, { width: 1280, height: 720 });
  console.log(`${seconds} s take (2560x1440 H.264/AAC screen, 1280x720 VP8/Opus camera), corner-br medium; ${rounds} rounds of each, alternating; load average ${loadavg()[0]!.toFixed(1)} on ${cpus().length} CPUs`);

  const page: number[] = [];
  const bare: number[] = [];
  let list: string[] = [];
  const throughPage = async () => {
    const before = host.shell.spawned.length;
    const t0 = performance.now();
    const made = await combineTake(screen, camera, arrangement, folder, "Bench", { durationSecs: seconds });
    page.push(performance.now() - t0);
    list = host.shell.spawned.slice(before).find((args) => args.includes("-filter_complex"))!;
    rmSync(host.files.abs(made));
  };
  const directly = async () => {
    const t0 = performance.now();
    await bareSidecar(list);
    bare.push(performance.now() - t0);
    rmSync(list.at(-1)!, { force: true });
  };
  // The first combine learns the list and warms the caches; it is not counted.
  await throughPage();
  page.length = 0;
  for (let round = 0; round < rounds; round++) {
    if (round % 2 === 0) {
      await throughPage();
      await directly();
    } else {
      await directly();
      await throughPage();
    }
    console.log(`round ${round + 1}: page ${inSeconds(page.at(-1)!)}, bare ffmpeg ${inSeconds(bare.at(-1)!)}`);
  }
  console.log(`take combine: median page ${inSeconds(median(page))}, bare ffmpeg ${inSeconds(median(bare))}, ratio ${(median(page) / median(bare)).toFixed(3)} (goal ≤ 1.05)`);
} finally {
  host.uninstall();
}
