// The project player in the real program, six clips playing at once in a 3 × 2 grid, against six
// plain video elements of the same files in the same page, box and run:
// - the 95th percentile of the animation-frame interval while they play (goal ≤ 1.15× the plain
//   videos'), the median over the rounds of each side;
// - the video frames dropped meanwhile (getVideoPlaybackQuality, summed over the six videos and
//   the rounds; goal ≤ 1.2×).
// The clips (1080p30 H.264, a moving test picture in six hues) are made at run time by
// velmora-ffmpeg. Each round runs both sides, one after the other, alternately first.
// Run under a display with a window manager, as scripts/test.sh starts the program:
//   xvfb-run -a -s "-screen 0 1920x1080x24" sh -c 'openbox & npx tsx bench/project-player.ts'
// --quick: 320 × 180 clips of 7 s, a 1.5 s window and two rounds.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { cpus, loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { App, appProcesses, sleep, until, velmoraBin } from "../tests/e2e/driver";
import { pageBundle } from "../tests/e2e/page-bundle";
import type { SideOptions, SideResult } from "./support/player-entry";
import { median } from "./support/measure";

const quick = process.argv.includes("--quick");
const [width, height] = quick ? [320, 180] : [1920, 1080];
const windowMs = quick ? 1500 : 12_000;
const warmMs = quick ? 500 : 2000;
// The clips outlast the warm-up, the window and the start of playing by a margin.
const seconds = Math.ceil((warmMs + windowMs) / 1000) + (quick ? 5 : 6);
const rounds = quick ? 2 : Number(process.env.ROUNDS ?? 6);
const load = () => `${loadavg()[0]!.toFixed(1)} on ${cpus().length} CPUs`;

/** A moving test picture, its hue turned by `hue` degrees, as H.264 in MP4 without sound. */
function makeClip(path: string, hue: number): Promise<void> {
  const args = ["-loglevel", "error", "-y", "-f", "lavfi", "-i", `testsrc2=s=${width}x${height}:r=30:d=${seconds},hue=h=${hue}`];
  args.push("-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-g", "60", "-movflags", "+faststart", "-an", path);
  return new Promise((done, fail) => {
    const child = spawn(join(velmoraBin, "../velmora-ffmpeg"), args, { stdio: ["ignore", "ignore", "pipe"] });
    let errors = "";
    child.stderr.on("data", (chunk: Buffer) => (errors += chunk.toString()));
    child.on("error", fail);
    child.on("close", (code) => (code === 0 ? done() : fail(new Error(`velmora-ffmpeg couldn't make ${path}: ${errors.trim()}`))));
  });
}

const home = mkdtempSync(join(tmpdir(), "velmora-player-bench-"));
const library = join(home, "data/com.nordquill.velmora/library");
const paths = Array.from({ length: 6 }, (_, i) => `Recordings/Video/Clip ${i + 1}.mp4`);
mkdirSync(join(library, "Recordings/Video"), { recursive: true });
// Made before the program starts, so the encoding doesn't load the machine while it measures.
for (const [i, path] of paths.entries()) await makeClip(join(library, path), i * 60);

const options: SideOptions = { paths, width, height, seconds, warmMs, windowMs };
const p95 = (values: number[]) => [...values].sort((a, b) => a - b)[Math.max(0, Math.ceil(values.length * 0.95) - 1)] ?? NaN;
const ms = (value: number | undefined) => (value === undefined || Number.isNaN(value) ? "not measured" : `${value.toFixed(1)} ms`);

const app = await App.start({ home });
try {
  await until("main", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }), 60_000);
  const bundle = await pageBundle("../../bench/support/player-entry.ts", "playerBench");
  await app.run(`if (!window.playerBench) { ${bundle} } return 1;`);
  console.log(`project player bench (${quick ? "quick" : "full"}): 6 clips ${width}x${height} 30 fps H.264, ${windowMs / 1000} s windows after ${warmMs / 1000} s of playing, ${rounds} rounds alternating; load average ${load()}`);

  const results: Record<"player" | "plain", SideResult[]> = { player: [], plain: [] };
  // WebKitGTK's playback can stop in a pipeline state change on the page's thread with six videos
  // starting at once (seen once in a quick run: stacks in gst_element_change_state for minutes, the
  // page answering nothing): a side that doesn't end in its time ends the measuring instead of
  // holding the run for ever.
  const sideLimitMs = (warmMs + windowMs) * 4 + 90_000;
  let stalled = "";
  rounds: for (let round = 0; round < rounds; round++) {
    for (const side of round % 2 === 0 ? (["player", "plain"] as const) : (["plain", "player"] as const)) {
      const call = side === "player" ? "playerSide" : "plainSide";
      let timer: NodeJS.Timeout | undefined;
      const limit = new Promise<null>((done) => (timer = setTimeout(() => done(null), sideLimitMs)));
      // A side left behind by the limit fails once its program is killed: that answer is dropped.
      const side$ = app.run<SideResult>(`return await window.playerBench.${call}(args[0]);`, options);
      const result = await Promise.race([side$, limit]);
      side$.catch(() => undefined);
      clearTimeout(timer);
      if (!result) {
        stalled = `the ${side === "player" ? "player's" : "plain videos'"} side of round ${round + 1} didn't end in ${sideLimitMs / 1000} s: the page stopped answering while its videos started`;
        for (const pid of appProcesses(app.exitFile)) process.kill(pid, "SIGKILL");
        break rounds;
      }
      results[side].push(result);
      // A pause between the sides: the one before may still be letting go of its decoders.
      await sleep(1000);
    }
    const [player, plain] = [results.player.at(-1)!, results.plain.at(-1)!];
    console.log(
      `round ${round + 1} (${round % 2 === 0 ? "player" : "plain videos"} first): p95 player ${ms(p95(player.intervals))}, plain ${ms(p95(plain.intervals))}; ` +
        `dropped player ${player.dropped} of ${player.frames}, plain ${plain.dropped} of ${plain.frames}; ready in ${ms(player.readyMs)} / ${ms(plain.readyMs)}`,
    );
  }

  if (stalled) console.log(`stalled: ${stalled}; the figures below are of the rounds before`);
  const frameP95 = (side: SideResult[]) => median(side.map((r) => p95(r.intervals)));
  const sum = (side: SideResult[], key: "dropped" | "frames") => side.reduce((total, r) => total + r[key], 0);
  const [playerP95, plainP95] = [frameP95(results.player), frameP95(results.plain)];
  console.log(`animation frame interval p95: player ${ms(playerP95)}, plain videos ${ms(plainP95)}, ratio ${(playerP95 / plainP95).toFixed(3)} (goal ≤ 1.15)`);
  const [dropped, anchor] = [sum(results.player, "dropped"), sum(results.plain, "dropped")];
  // With none dropped by the plain videos a ratio says nothing: the counts speak for themselves.
  const ratio = anchor > 0 ? (dropped / anchor).toFixed(3) : dropped === 0 ? "1 (none dropped)" : "unbounded (the plain videos dropped none)";
  const quality = results.player.every((r) => r.quality) && results.plain.every((r) => r.quality);
  console.log(
    `dropped frames: player ${dropped} of ${sum(results.player, "frames")}, plain videos ${anchor} of ${sum(results.plain, "frames")}, ratio ${quality ? ratio : "unknown (this engine reports no playback quality)"} (goal ≤ 1.2); load average ${load()}`,
  );
} finally {
  await app.stop();
  rmSync(home, { recursive: true, force: true });
}
