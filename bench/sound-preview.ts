// Pressing Play with changed sound: from a fresh edit to the first stretch of
// the changed sound ready to play, through the page code (the probe, the quick
// 10 s loudness measurement, the first 2 s stretch, reading and splitting its
// samples) against bare velmora-ffmpeg running the same two argument lists,
// alternating rounds. Every page round opens a fresh copy of the recording, so
// its probe is counted too.
// Run: node --input-type=module -e "await (await import('vite')).runnerImport('./bench/sound-preview.ts', { configFile: false })"
// (SOUND_PREVIEW_QUICK=1: a 12-second 320x240 clip and two rounds; ROUNDS=n for
// more than 7). Made at run time: a 2-minute 1080p30 H.264/AAC recording with
// 40 cuts. Prints the median wall times and their ratio (goal ≤ 1.5).
// Web Audio's part (making a buffer and starting it) is not counted: it has no
// stand-in outside a browser and takes well under a millisecond there.
import { copyFileSync, mkdirSync, readdirSync } from "node:fs";
import { cpus, loadavg } from "node:os";
import { join } from "node:path";
import { ffmpegDirect } from "../web/base/ffmpeg/testing/media";
import { sidecarChildren } from "../web/base/ffmpeg/testing/node-shell";
import { installHost } from "../web/editing/recording/testing/page-host";
import { bareSidecar, median } from "./support/measure";

const quick = process.env.SOUND_PREVIEW_QUICK === "1";
const seconds = quick ? 12 : 120;
const size = quick ? "320x240" : "1920x1080";
const rounds = quick ? 2 : Number(process.env.ROUNDS ?? 7);
const cutCount = quick ? 2 : 40;

const host = installHost();
const { PreviewRenderer } = await import("../web/editing/recording/preview-loudness");
const { keepSpans, keptSeconds } = await import("../web/editing/recording/spans");

const fmt = (ms: number) => ms.toFixed(0) + " ms";

async function noSidecarLeft(): Promise<void> {
  for (let i = 0; i < 200 && sidecarChildren().length > 0; i++) await new Promise((r) => setTimeout(r, 25));
}

try {
  const folder = host.files.abs("Recordings/Video");
  mkdirSync(folder, { recursive: true });
  const original = join(host.files.home, "original.mp4");
  await ffmpegDirect([
    "-hide_banner", "-y", "-f", "lavfi", "-i", `testsrc2=d=${seconds}:s=${size}:r=30`,
    "-f", "lavfi", "-i", `aevalsrc='(0.1+0.05*sin(2*PI*0.2*t))*sin(2*PI*220*t)+0.02*(random(0)-0.5)':s=48000:d=${seconds}`,
    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", original,
  ]);
  const cuts = Array.from({ length: cutCount }, (_, i) => ({ start: ((i + 0.5) * seconds) / cutCount, end: ((i + 0.5) * seconds) / cutCount + 0.6 }));
  const keep = keepSpans(cuts, seconds);
  const total = keptSeconds(cuts, seconds);
  const sound = { loudness: true, noise: "medium" as const, voice: "clearer" as const, bass: "more" as const, treble: "off" as const, speed: 1.25, pitch: 0 };
  console.log(`${seconds} s ${size} recording, ${cuts.length} cuts; loudness, noise, clearer voice, more bass at 1.25×; ${rounds} rounds, alternating; load average ${loadavg()[0]!.toFixed(1)} on ${cpus().length} CPUs`);

  const page: number[] = [];
  const bare: number[] = [];
  let lists: string[][] = [];
  let media = "";
  let n = 0;
  const throughPage = async () => {
    media = `Recordings/Video/take-${++n}.mp4`;
    copyFileSync(original, host.files.abs(media));
    const before = host.shell.spawned.length;
    const t0 = performance.now();
    const renderer = new PreviewRenderer({ path: media, keep, mutes: [], sound, total });
    const stretch = await renderer.render(0, 2);
    const took = performance.now() - t0;
    if (!stretch.measurement || stretch.channels[0]!.length === 0) throw new Error("the first stretch came without its measurement or sound");
    // The whole measurement the page then starts in the background is not part of the first sound.
    renderer.dispose();
    await noSidecarLeft();
    page.push(took);
    // The measuring and the rendering runs (the whole measurement after them is left out).
    lists = host.shell.spawned.slice(before).filter((args) => args.includes("-filter_complex") || args.includes("-filter_complex_script")).slice(0, 2);
    if (lists.length !== 2) throw new Error(`expected the measuring and the rendering runs, saw ${lists.length}`);
  };
  const directly = async () => {
    const t0 = performance.now();
    // The stretch goes to a file of the benchmark's own, not the page's work name.
    for (const args of lists) await bareSidecar(args.at(-1) === "-" ? args : [...args.slice(0, -1), join(host.files.home, "bare.f32")]);
    bare.push(performance.now() - t0);
  };
  // The first round learns the lists and warms the caches; it is not counted.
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
    console.log(`round ${round + 1}: page ${fmt(page.at(-1)!)}, bare ffmpeg ${fmt(bare.at(-1)!)}`);
  }
  const left = readdirSync(folder).filter((name) => name.includes(".live"));
  if (left.length) throw new Error(`work files left beside the media: ${left.join(", ")}`);
  console.log(`first changed sound: median page ${fmt(median(page))}, bare ffmpeg ${fmt(median(bare))}, ratio ${(median(page) / median(bare)).toFixed(3)} (goal ≤ 1.5)`);
} finally {
  host.uninstall();
}
