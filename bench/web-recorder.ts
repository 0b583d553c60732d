// Recording the mock camera with sound in the real program: frames in the file
// against frames the camera offered, the web process's CPU time against
// velmora-ffmpeg encoding the same size, rate and bit rate (WebM, VP8/Opus,
// from lavfi, in this run), and how much the web process grows.
//   xvfb-run -a -s "-screen 0 1920x1080x24" npx tsx bench/web-recorder.ts           60 s at 1280×720 and at 1920×1080
//   xvfb-run -a -s "-screen 0 1920x1080x24" npx tsx bench/web-recorder.ts --quick   4 s at 1280×720
import { spawnSync } from "node:child_process";
import { existsSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { App, mainWebProcess, residentBytes, root, sleep, until } from "../tests/e2e/driver";

const quick = process.argv.includes("--quick");
const seconds = quick ? 4 : 60;
const sizes: [string, number, number][] = quick ? [["720p", 1280, 720]] : [["720p", 1280, 720], ["1080p", 1920, 1080]];
const fps = 30;
const videoMbps = 8;
const ffmpeg = join(root, "build/bin/velmora-ffmpeg");
const clockTicks = Number(spawnSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).stdout.trim()) || 100;

const deep = `const find = (root, s) => { const hit = root.querySelector(s); if (hit) return hit; for (const el of root.querySelectorAll("*")) if (el.shadowRoot) { const f = find(el.shadowRoot, s); if (f) return f; } return null; };
  const recorder = () => find(document, "velmora-camera-recorder").shadowRoot;`;

function cpuSeconds(pid: number): number {
  const fields = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1]!.split(" ");
  return (Number(fields[11]) + Number(fields[12])) / clockTicks;
}

function framesIn(file: string): number {
  const run = spawnSync(ffmpeg, ["-hide_banner", "-i", file, "-map", "0:v", "-f", "null", "-"], { encoding: "utf8" });
  return Number(/frame=\s*(\d+)/g.exec(run.stderr.slice(run.stderr.lastIndexOf("frame=")))?.[1] ?? 0);
}

/** CPU seconds of velmora-ffmpeg encoding the same picture size, rate, bit rate and length to WebM VP8/Opus. */
function ffmpegCpu(width: number, height: number): number {
  const out = join(root, "build/bench-web-recorder.webm");
  const run = spawnSync(
    "/usr/bin/time",
    [
      "-f",
      "%U %S",
      ffmpeg,
      "-hide_banner",
      "-v",
      "error",
      "-y",
      "-f",
      "lavfi",
      "-i",
      `testsrc2=size=${width}x${height}:rate=${fps}:duration=${seconds}`,
      "-f",
      "lavfi",
      "-i",
      `sine=frequency=440:sample_rate=48000:duration=${seconds}`,
      "-c:v",
      "libvpx",
      "-deadline",
      "realtime",
      "-b:v",
      `${videoMbps}M`,
      "-g",
      String(fps),
      "-c:a",
      "libopus",
      "-b:a",
      "128k",
      out,
    ],
    { encoding: "utf8" },
  );
  rmSync(out, { force: true });
  const [user, system] = run.stderr.trim().split("\n").at(-1)!.split(" ").map(Number);
  return user! + system!;
}

async function measure(label: string, width: number, height: number): Promise<void> {
  const app = await App.start({ env: { VELMORA_MOCK_CAPTURE: "1" } });
  try {
    await until("main", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }), 30000);
    const settings = { recordSource: "camera", countdownSeconds: 0, cameraResolution: label, cameraFps: fps, videoMbps };
    // The old page marks itself, so the preview waited for below is the reloaded page's: a preview
    // the old page still showed let the measuring start while the new page had no recorder yet.
    await app
      .run(`window.__beforeSettings = true; localStorage.setItem("app.settings", JSON.stringify(args[0])); location.reload();`, settings)
      .catch(() => undefined);
    await until(
      "the camera preview",
      () =>
        app
          .exec<boolean>(`${deep} if (window.__beforeSettings) return false; const v = recorder()?.querySelector("video.camera"); return !!v && v.videoWidth > 0;`)
          .catch(() => false),
      30000,
    );
    const delivered = await app.exec<[number, number]>(`${deep} const v = recorder().querySelector("video.camera"); return [v.videoWidth, v.videoHeight];`);
    // Frames the camera offers: its delivered rate over the time from the recording's start to its stop.
    // (The preview's frame callback would count them, but WebKitGTK calls it only now and then for a camera.)
    const cameraFps = await app.exec<number>(`${deep} return recorder().querySelector("video.camera").srcObject.getVideoTracks()[0].getSettings().frameRate || ${fps};`);
    const pid = mainWebProcess(app.exitFile);
    await sleep(1000);
    const rssBefore = residentBytes(pid);
    const cpuBefore = cpuSeconds(pid);
    await app.exec(`${deep} recorder().querySelector("sl-button.record").click();`);
    await until("recording", () => app.exec<boolean>(`${deep} return !!recorder().querySelector("sl-button.stop")`), 20000);
    const recordingFrom = Date.now();
    let peak = rssBefore;
    const end = Date.now() + seconds * 1000;
    while (Date.now() < end) {
      peak = Math.max(peak, residentBytes(pid));
      await sleep(250);
    }
    await app.exec(`${deep} recorder().querySelector("sl-button.stop").click();`);
    const offered = Math.round(((Date.now() - recordingFrom) / 1000) * cameraFps);
    const videos = join(app.home, "data/com.nordquill.velmora/library/Recordings/Video");
    const file = await until(
      "the file",
      async () => {
        const pending = await app.exec<string | null>(`return localStorage.getItem("recordings.pending")`);
        const files = existsSync(videos) ? readdirSync(videos).filter((name) => name.endsWith(".webm")) : [];
        return pending === null && files.length === 1 ? join(videos, files[0]!) : undefined;
      },
      60000,
    );
    const cpu = cpuSeconds(pid) - cpuBefore;
    const frames = framesIn(file);
    const anchor = ffmpegCpu(width, height);
    console.log(`${label} (camera ${delivered[0]}×${delivered[1]}, ${seconds} s, ${fps} fps, ${videoMbps} Mbit/s):`);
    console.log(`  frames in file / offered: ${frames} / ${offered} = ${(frames / Math.max(1, offered)).toFixed(3)} (goal ≥ 0.95)`);
    console.log(`  web process CPU: ${cpu.toFixed(1)} s; velmora-ffmpeg, same encode: ${anchor.toFixed(1)} s; ratio ${(cpu / anchor).toFixed(2)} (goal ≤ 2)`);
    console.log(`  web process growth: ${((peak - rssBefore) / 2 ** 20).toFixed(1)} MiB peak over ${(rssBefore / 2 ** 20).toFixed(0)} MiB (goal < 100 MiB)`);
  } finally {
    await app.stop();
    rmSync(app.home, { recursive: true, force: true });
  }
}

for (const [label, width, height] of sizes) await measure(label, width, height);
