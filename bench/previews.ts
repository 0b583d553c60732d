// Thumbnails and peaks of a recording made through the preview store (stat,
// key, both sidecar runs, PCM read in blocks, files renamed into place, sprite
// read back) against bare velmora-ffmpeg running the same two argument lists,
// alternating rounds; then a second request, answered from the cache.
// Run: node --input-type=module -e "await (await import('vite')).runnerImport('./bench/previews.ts', { configFile: false })"
// (PREVIEWS_QUICK=1: a 20-second 320x180 clip and one round; ROUNDS=n for more than 3;
// PREVIEWS_SECONDS=n for a shorter recording). Made at run time: a 10-minute 1080p30 H.264/AAC
// recording. Prints the median wall times and their ratios (goals: store ≤ 1.15 × bare ffmpeg;
// cache hit ≤ 0.02 × the first make). Then the browser's own path in Chromium (WebCodecs thumbnails
// and peaks of the same file) against the store's sidecar path (goal ≤ 2×).
import { spawn } from "node:child_process";
import { mkdirSync, rmSync } from "node:fs";
import { cpus, loadavg } from "node:os";
import { createServer as createFileServer } from "node:http";
import { createReadStream, statSync } from "node:fs";
import type { AddressInfo } from "node:net";
import { join, resolve } from "node:path";
import { chromium } from "playwright-core";
import { startDevServer } from "../tests/pages/dev-server";
import { ffmpegDirect } from "../web/base/ffmpeg/testing/media";
import { sidecarPath } from "../web/base/ffmpeg/testing/node-shell";
import { installHost } from "../web/editing/recording/testing/page-host";
import { median } from "./support/measure";

const quick = process.env.PREVIEWS_QUICK === "1";
const seconds = quick ? 20 : Number(process.env.PREVIEWS_SECONDS ?? 600);
const size = quick ? "320x180" : "1920x1080";
const rounds = quick ? 1 : Number(process.env.ROUNDS ?? 3);

const host = installHost();
const { PreviewStore } = await import("../web/editing/previews/preview-store");
const { peaksArgs, thumbsArgs, sidecarThreads } = await import("../web/editing/previews/desktop-previews");
const { thumbnailPlan } = await import("../web/editing/previews/preview-plan");

const fmt = (ms: number) => (ms < 100 ? ms.toFixed(2) + " ms" : (ms / 1000).toFixed(2) + " s");

function direct(args: string[]): Promise<void> {
  return new Promise((done, fail) => {
    const child = spawn(sidecarPath, args, { stdio: ["pipe", "pipe", "pipe"], detached: true });
    child.stdout.resume();
    child.stderr.resume();
    child.on("error", fail);
    // A run whose map finds nothing still ends the measured work.
    child.on("close", () => done());
  });
}

try {
  const media = "Recordings/Video/talk.mp4";
  mkdirSync(host.files.abs("Recordings/Video"), { recursive: true });
  await ffmpegDirect([
    "-hide_banner", "-y", "-f", "lavfi", "-i", `testsrc2=d=${seconds}:s=${size}:r=30`, "-f", "lavfi", "-i", `sine=frequency=300:d=${seconds}`,
    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", host.files.abs(media),
  ]);
  const cache = join(host.files.cacheDir, "previews");
  const scratch = join(host.files.home, "bare");
  mkdirSync(scratch, { recursive: true });
  const plan = thumbnailPlan(seconds * 1_000_000);
  const asset = { kind: "video" as const, local: { path: media }, duration: seconds * 1_000_000 };
  // Sprites are only measured here, not drawn.
  const loadImage = async () => ({ width: 16 * 128, height: plan.rows * 72 }) as unknown as ImageBitmap;

  const page: number[] = [];
  const bare: number[] = [];
  const hits: number[] = [];
  for (let round = 0; round < rounds; round++) {
    rmSync(cache, { recursive: true, force: true });
    let started = performance.now();
    const store = new PreviewStore({ loadImage });
    store.want(asset, { peaks: true, thumbs: true });
    await store.idle();
    page.push(performance.now() - started);
    if (!store.peaks.get(media) || !store.thumbs.get(media)) throw new Error("The store made no previews.");

    started = performance.now();
    const again = new PreviewStore({ loadImage });
    again.want(asset, { peaks: true, thumbs: true });
    await again.idle();
    hits.push(performance.now() - started);

    started = performance.now();
    const input = host.files.abs(media);
    await direct(peaksArgs(input, join(scratch, "bare.pcm"), sidecarThreads()));
    await direct(thumbsArgs(input, join(scratch, "bare.jpg"), plan, sidecarThreads()));
    bare.push(performance.now() - started);
  }
  const [p, b, h] = [median(page), median(bare), median(hits)];
  console.log(`machine: ${cpus().length} processors, load average ${loadavg().map((l) => l.toFixed(2)).join(" ")}; ${seconds} s ${size} H.264/AAC, ${rounds} round(s)`);
  console.log(`previews: median store ${fmt(p)}, bare ffmpeg ${fmt(b)}, ratio ${(p / b).toFixed(3)} (goal ≤ 1.15)`);
  console.log(`previews cached: median ${fmt(h)}, ratio to the first make ${(h / p).toFixed(4)} (goal ≤ 0.02)`);

  // The browser's path on the same file: the page holds the file as a blob (read before timing),
  // the thumbnails worker and the peaks decoder run one after the other as the editor asks them.
  const root = resolve(import.meta.dirname, "..");
  const input = host.files.abs(media);
  const files = createFileServer((_request, response) => {
    response.writeHead(200, { "content-type": "video/mp4", "content-length": String(statSync(input).size), "access-control-allow-origin": "*" });
    createReadStream(input).pipe(response);
  });
  await new Promise<void>((done) => files.listen(0, "127.0.0.1", done));
  const dev = await startDevServer("bench-previews", { logLevel: "error", server: { hmr: false } });
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run"] });
  try {
    const tab = await browser.newPage();
    await tab.goto(`${dev.origin}/index.html`);
    const module = (path: string) => JSON.stringify("/@fs" + join(root, "web/editing/browser", `${path}.ts`));
    await tab.evaluate(`(async () => {
      const [thumbs, peaks] = await Promise.all([import(${module("thumbs")}), import(${module("peaks")})]);
      window.previewsBench = { ...thumbs, ...peaks, blob: await (await fetch(${JSON.stringify(`http://127.0.0.1:${(files.address() as AddressInfo).port}/talk.mp4`)})).blob() };
    })()`);
    const inBrowser: number[] = [];
    for (let round = 0; round < rounds; round++) {
      inBrowser.push(
        (await tab.evaluate(`(async () => {
          const b = window.previewsBench;
          const started = performance.now();
          const sprite = await b.thumbsWithWebCodecs(b.blob, ${seconds * 1_000_000});
          const peaks = await b.peaksWithWebCodecs(b.blob);
          if (!sprite.thumbs.count || !peaks.length) throw new Error("no previews");
          return performance.now() - started;
        })()`)) as number,
      );
    }
    const w = median(inBrowser);
    console.log(`previews in Chromium: median ${fmt(w)}, the store's sidecar path ${fmt(p)}, ratio ${(w / p).toFixed(3)} (goal ≤ 2); load average ${loadavg()[0]!.toFixed(2)}`);
  } finally {
    await browser.close();
    await dev.close();
    files.close();
  }
} finally {
  host.uninstall();
}
