// Saving an edited recording through the page code (saveOver: probe, passes,
// work copy, swap, side files re-timed) against bare velmora-ffmpeg running
// the same argument lists with the same encoder and pipes, alternating rounds.
// Run: node --input-type=module -e "await (await import('vite')).runnerImport('./bench/cut-save.ts', { configFile: false })"
// (CUT_SAVE_QUICK=1: a 10-second 320x240 clip and one round; ROUNDS=n for more
// than 3; CUT_SAVE_SECONDS=n for a shorter recording). Made at run time: a 10-minute 1080p30
// H.264/AAC recording with a 1,500-word transcript, 40 cuts and 10 mutes.
// Prints per mode the median wall times and their ratio (goal ≤ 1.1):
//   - cuts and mutes;
//   - cuts and mutes with loudness and noise reduction (two passes).
import { copyFileSync, mkdirSync, writeFileSync } from "node:fs";
import { cpus, loadavg } from "node:os";
import { join } from "node:path";
import { ffmpegDirect } from "../web/base/ffmpeg/testing/media";
import { installHost } from "../web/editing/recording/testing/page-host";
import { bareSidecar, inSeconds, median } from "./support/measure";

const quick = process.env.CUT_SAVE_QUICK === "1";
// CUT_SAVE_SECONDS shortens the full run on a busy machine (the counts of cuts, mutes and words stay).
const seconds = quick ? 10 : Number(process.env.CUT_SAVE_SECONDS ?? 600);
const size = quick ? "320x240" : "1920x1080";
const rounds = quick ? 1 : Number(process.env.ROUNDS ?? 3);
const cutCount = quick ? 4 : 40;
const muteCount = quick ? 1 : 10;
const wordCount = quick ? 25 : 1500;

const host = installHost();
const { saveOver } = await import("../web/editing/recording/save");
const { keepSpans, mutesOutsideCuts } = await import("../web/editing/recording/spans");

try {
  const folder = host.files.abs("Recordings/Video");
  mkdirSync(folder, { recursive: true });
  const original = join(host.files.home, "original.mp4");
  await ffmpegDirect([
    "-hide_banner", "-y", "-f", "lavfi", "-i", `testsrc2=d=${seconds}:s=${size}:r=30`, "-f", "lavfi", "-i", `sine=frequency=300:d=${seconds}`,
    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", original,
  ]);
  const media = "Recordings/Video/talk.mp4";
  // Words evenly through the recording, captions from them.
  const step = seconds / wordCount;
  const words = Array.from({ length: wordCount }, (_, i) => ({ start: +(i * step).toFixed(3), end: +(i * step + step * 0.7).toFixed(3), text: `word${i}` }));
  const transcript = { language: "en", duration: seconds, segments: [{ start: 0, end: seconds, text: words.map((w) => w.text).join(" "), words }] };
  const cuts = Array.from({ length: cutCount }, (_, i) => ({ start: ((i + 0.5) * seconds) / cutCount, end: ((i + 0.5) * seconds) / cutCount + step * 2 }));
  const mutes = mutesOutsideCuts(Array.from({ length: muteCount }, (_, i) => ({ start: ((i + 0.2) * seconds) / muteCount, end: ((i + 0.2) * seconds) / muteCount + 1 })), cuts, seconds);
  const keep = keepSpans(cuts, seconds);
  console.log(`${seconds} s ${size} recording, ${wordCount} words, ${cuts.length} cuts, ${mutes.length} mutes; ${rounds} rounds of each, alternating; load average ${loadavg()[0]!.toFixed(1)} on ${cpus().length} CPUs`);

  const modes = [
    { name: "cuts and mutes", sound: undefined },
    { name: "with loudness and noise (two passes)", sound: { loudness: true, noise: "medium" as const, voice: "off" as const, bass: "off" as const, treble: "off" as const, speed: 1, pitch: 0 } },
  ];
  for (const mode of modes) {
    const page: number[] = [];
    const bare: number[] = [];
    let lists: string[][] = [];
    const throughPage = async () => {
      copyFileSync(original, host.files.abs(media));
      writeFileSync(host.files.abs(media) + ".transcript.json", JSON.stringify(transcript));
      const before = host.shell.spawned.length;
      const t0 = performance.now();
      await saveOver(media, keep, { mutes, whole: false, ...(mode.sound ? { sound: mode.sound } : {}) });
      page.push(performance.now() - t0);
      // The passes that render (the probes and the capability lists are the page's own cost).
      lists = host.shell.spawned.slice(before).filter((args) => args.includes("-filter_complex") || args.includes("-filter_complex_script"));
    };
    const directly = async () => {
      const t0 = performance.now();
      for (const args of lists) await bareSidecar(args.map((arg) => (arg === host.files.abs(media) ? original : arg)));
      bare.push(performance.now() - t0);
    };
    // The first save learns the lists and warms the caches; it is not counted.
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
      console.log(`${mode.name}, round ${round + 1}: page ${inSeconds(page.at(-1)!)}, bare ffmpeg ${inSeconds(bare.at(-1)!)} (${lists.length} passes)`);
    }
    console.log(`${mode.name}: median page ${inSeconds(median(page))}, bare ffmpeg ${inSeconds(median(bare))}, ratio ${(median(page) / median(bare)).toFixed(3)} (goal ≤ 1.1)`);
  }
} finally {
  host.uninstall();
}
