// The MP4 conversion of a 60-second 1080p test clip through the page's FFmpeg driver,
// against the same FFmpeg command run directly. Run: npx tsx bench/ffmpeg-transcode.ts
// (ROUNDS=n for more than 3 of each, alternating; --quick: one round of a 5-second clip, to show
// it still runs). Prints both wall times and their ratio.
import { spawn } from "node:child_process";
import { cpus, loadavg } from "node:os";
import { installNodeShell, sidecarPath } from "../web/base/ffmpeg/testing/node-shell";
import { makeClip, scratchFolder } from "../web/base/ffmpeg/testing/media";
import { driverScript } from "../tests/e2e/ffmpeg-driver-bundle";

type Driver = typeof import("../web/base/ffmpeg/ffmpeg-export");

const quick = process.argv.includes("--quick");
const rounds = quick ? 1 : Number(process.env.ROUNDS ?? 3);
const scratch = scratchFolder();
const shell = installNodeShell();
// The driver as the pages get it: bundled, with the frame it stands on.
new Function(await driverScript())();
const { transcodeVideoToMp4, workingH264Encoder } = (globalThis as unknown as { window: { ffmpegDriver: Driver } }).window.ffmpegDriver;

function median(values: number[]) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
}

// Pipes and a process group of its own, as the driver's host gives it, so the two differ
// only by the driver.
function direct(args: string[]): Promise<number> {
  return new Promise((done, fail) => {
    const child = spawn(sidecarPath, args, { stdio: ["pipe", "pipe", "pipe"], detached: true });
    child.stdout.resume();
    child.stderr.resume();
    child.on("error", fail);
    child.on("close", (code) => (code === 0 ? done(0) : fail(new Error(`ffmpeg exited ${code}`))));
  });
}

try {
  const input = await makeClip(`${scratch.path}/clip.mkv`, { seconds: quick ? 5 : 60, size: "1920x1080", rate: 30, sound: true });
  const output = `${scratch.path}/clip.mp4`;
  const encoder = await workingH264Encoder();
  console.log(`encoder: ${encoder?.name ?? "none"}, ${rounds} rounds of each, alternating; load average ${loadavg()[0]!.toFixed(1)} on ${cpus().length} CPUs`);

  const viaDriver: number[] = [];
  const viaDirect: number[] = [];
  // The first encode of the input warms the page cache; it is not counted.
  await transcodeVideoToMp4(input, output);
  const args = shell.spawned.at(-1)!;
  // This process's own CPU time during a driver run is what the driver and its host cost,
  // whatever else the machine is doing meanwhile.
  const hostCpuMs: number[] = [];
  const throughDriver = async () => {
    let reports = 0;
    const cpu0 = process.cpuUsage();
    const t0 = performance.now();
    await transcodeVideoToMp4(input, output, { onProgress: () => reports++ });
    viaDriver.push(performance.now() - t0);
    const cpu = process.cpuUsage(cpu0);
    hostCpuMs.push((cpu.user + cpu.system) / 1000);
    return reports;
  };
  const directly = async () => {
    const t0 = performance.now();
    await direct(args);
    viaDirect.push(performance.now() - t0);
  };
  for (let round = 0; round < rounds; round++) {
    // Alternating which goes first keeps a drift in the machine's load out of the ratio.
    let reports: number;
    if (round % 2 === 0) {
      reports = await throughDriver();
      await directly();
    } else {
      await directly();
      reports = await throughDriver();
    }
    console.log(
      `round ${round + 1}: driver ${(viaDriver.at(-1)! / 1000).toFixed(2)} s (${reports} progress reports, ${hostCpuMs.at(-1)!.toFixed(0)} ms of host CPU), direct ${(viaDirect.at(-1)! / 1000).toFixed(2)} s`,
    );
  }
  const driverMs = median(viaDriver);
  const directMs = median(viaDirect);
  console.log(`median: driver ${(driverMs / 1000).toFixed(2)} s, direct ${(directMs / 1000).toFixed(2)} s, ratio ${(driverMs / directMs).toFixed(3)}`);
  console.log(`host CPU per driver run: median ${median(hostCpuMs).toFixed(0)} ms (${((median(hostCpuMs) / driverMs) * 100).toFixed(2)} % of its wall time)`);
} finally {
  shell.uninstall();
  scratch.remove();
}
