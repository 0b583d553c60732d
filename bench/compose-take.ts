// A take's screen (1920 × 1080) and camera (1280 × 720) composed live at 30 frames a second by
// composeTake: drawn on the page in the program's webview (WebKitGTK has no track processors),
// and both in a worker and on the page in Chromium. Reports the frames a second the composed
// track shows and the CPU its process tree spent meanwhile; no goal, figures to read beside the
// rate asked.
//   xvfb-run -a -s "-screen 0 1920x1080x24" npx tsx bench/compose-take.ts          (5 s a road)
//   xvfb-run -a -s "-screen 0 1920x1080x24" npx tsx bench/compose-take.ts --quick  (2 s a road)
import { cpus, loadavg } from "node:os";
import { join, resolve } from "node:path";
import { chromium } from "playwright-core";
import { App, mainWebProcess, until } from "../tests/e2e/driver";
import { pageBundle } from "../tests/e2e/page-bundle";
import { startDevServer } from "../tests/pages/dev-server";
import { childrenOf, livingTreeCpuSeconds } from "./support/proc";

const quick = process.argv.includes("--quick");
const seconds = quick ? 2 : 5;
const root = resolve(import.meta.dirname, "..");
// Runs in the page: two painted canvases as the screen and the camera, composed, and the result
// played in a small video whose shown frames are counted. `window.composeBench` holds it.
const setUp = `
  const [onPage] = arguments;
  const painted = (w, h, colour) => {
    const c = document.createElement("canvas"); c.width = w; c.height = h;
    const g = c.getContext("2d");
    const paint = () => { g.fillStyle = colour; g.fillRect(0, 0, w, h); g.fillStyle = "#000"; g.fillRect(0, 0, 2, 2 + (performance.now() % 2)); };
    paint(); const timer = setInterval(paint, 33);
    return { track: c.captureStream(30).getVideoTracks()[0], stop: () => clearInterval(timer) };
  };
  const screen = painted(1920, 1080, "rgb(128,128,128)");
  const camera = painted(1280, 720, "rgb(255,0,0)");
  const composed = window.composeModule.composeTake({ screen: screen.track, camera: camera.track, layout: "corner-br", cameraSize: "medium", box: { width: 1920, height: 1080 }, fps: 30, onPage });
  const video = document.createElement("video");
  video.muted = true;
  video.style.cssText = "position: fixed; left: 0; top: 0; width: 320px; height: 180px; z-index: 100000";
  video.srcObject = new MediaStream([composed.track]);
  document.body.append(video);
  video.play();
  // Frames the video has shown so far (requestVideoFrameCallback doesn't fire for a stream in
  // every webview; the playback counters do).
  const shown = () => video.getVideoPlaybackQuality().totalVideoFrames;
  const bench = { shown, size: () => (video.videoWidth ? [video.videoWidth, video.videoHeight] : null), inWorker: composed.inWorker };
  bench.stop = () => { composed.stop(); screen.stop(); camera.stop(); video.remove(); };
  window.composeBench = bench;
  return 1;`;

interface Page {
  exec<T>(script: string, ...args: unknown[]): Promise<T>;
}

async function measure(page: Page, pid: number, onPage: boolean): Promise<{ rate: number; cpu: number; inWorker: boolean; size: number[] | null }> {
  await page.exec(setUp, onPage);
  // Until the camera's picture is in and the pump runs at its pace.
  await until("composed frames", async () => (await page.exec<number[] | null>("return window.composeBench.size();")) ?? undefined, 20_000, 100);
  await new Promise((done) => setTimeout(done, 1500));
  const cpuBefore = livingTreeCpuSeconds(pid);
  await page.exec("window.composeBench.from = window.composeBench.shown(); window.composeBench.started = performance.now(); return 1;");
  await new Promise((done) => setTimeout(done, seconds * 1000));
  const r = await page.exec<{ frames: number; ms: number; inWorker: boolean; size: number[] | null }>(
    "const b = window.composeBench; const frames = b.shown() - b.from; const ms = performance.now() - b.started; const size = b.size(); b.stop(); return { frames, ms, inWorker: b.inWorker, size };",
  );
  const cpu = livingTreeCpuSeconds(pid) - cpuBefore;
  return { rate: r.frames / (r.ms / 1000), cpu: cpu / (r.ms / 1000), inWorker: r.inWorker, size: r.size };
}

const line = (road: string, r: { rate: number; cpu: number; inWorker: boolean; size: number[] | null }) =>
  console.log(`composeTake ${road}: ${r.rate.toFixed(1)} frames a second (asked 30), ${r.size?.join(" × ") ?? "no size"}, CPU ${(r.cpu * 100).toFixed(0)} % of one core${r.inWorker ? " (worker)" : ""}`);

console.log(`composeTake, 1920 × 1080 screen and 1280 × 720 camera at 30, ${seconds} s a road; load average ${loadavg()[0]!.toFixed(1)} on ${cpus().length} CPUs`);

// The program: its webview draws on the page.
const app = await App.start();
try {
  await until("main", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }));
  await app.run(`${await pageBundle("../../web/recording/layouts/compose-take.ts", "composeModule")}`);
  line("in the program (page, WebKitGTK)", await measure(app, mainWebProcess(app.exitFile), true));
} finally {
  await app.stop();
}

// Chromium: the worker road where it has track processors, and the page road beside it.
const dev = await startDevServer("bench-compose-take", { logLevel: "error", server: { hmr: false } });
const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: ["--headless", "--no-sandbox", "--no-first-run", "--autoplay-policy=no-user-gesture-required"],
});
try {
  const page = await browser.newPage();
  await page.goto(`${dev.origin}/index.html`);
  const module = "/@fs" + join(root, "web/recording/layouts/compose-take.ts");
  await page.evaluate(`import(${JSON.stringify(module)}).then((m) => { window.composeModule = m; })`);
  const chromiumPage: Page = { exec: (script, ...args) => page.evaluate(`(function () { ${script} }).apply(null, ${JSON.stringify(args)})`) as never };
  const pid = childrenOf(process.pid).find((child) => /chrom/.test(child.args[0] ?? ""))?.pid;
  if (!pid) throw new Error("Chromium's process id is unknown");
  line("in Chromium (worker)", await measure(chromiumPage, pid, false));
  line("in Chromium (page)", await measure(chromiumPage, pid, true));
} finally {
  await browser.close();
  await dev.close();
}
console.log("compose-take bench: done");
