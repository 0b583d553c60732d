// Whisper in the browser, measured in Chromium:
// - decoding, mixing and resampling a one-hour recording in a module worker, against bare
//   velmora-ffmpeg decoding the same file to 16 kHz mono float (goal ≤ 3×);
// - the worker's resampler on ten minutes of 48 kHz sound, against a bare loop of the same number
//   of 97-tap dot products over Float32Arrays in the same kind of worker (goal ≤ 1.5×);
// - with real model files (WHISPER_MODELS=a folder laid out as "/models/" is), the real-time
//   factor of a file and of a 6-second clip, with one thread and with several (an isolated page).
// Run: npx tsx bench/whisper-browser/run.ts [--quick]   (--quick: a 1-minute file and 20 s of
// resampling, one round).
import { execFileSync, spawn } from "node:child_process";
import { createReadStream, existsSync, mkdtempSync, rmSync, statSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { cpus, loadavg, tmpdir } from "node:os";
import { extname, join, normalize, resolve } from "node:path";
import { build } from "vite";
import { launch } from "../../tests/pages/browser";
import { sidecarPath } from "../../web/base/ffmpeg/testing/node-shell";
import { speechRuntimeAlias, speechRuntimeAssets } from "../../web/speech/whisper/build/vite-plugin";
import { median } from "../support/measure";

const quick = process.argv.includes("--quick");
const fileSeconds = quick ? 60 : 3600;
const resampleSeconds = quick ? 20 : 600;
const rounds = quick ? 1 : 3;
const models = process.env.WHISPER_MODELS;
const root = resolve(import.meta.dirname, "../..");
const work = mkdtempSync(join(tmpdir(), "velmora-whisper-bench-"));
const out = join(work, "web");

const types: Record<string, string> = { ".html": "text/html", ".js": "text/javascript", ".mjs": "text/javascript", ".wasm": "application/wasm" };

/** Serves the bench page, its media and the model files; `isolated` adds the cross-origin isolation headers. */
function serve(isolated: boolean): Promise<Server> {
  const server = createServer((request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url ?? "/", "http://x").pathname));
    const file = path.startsWith("/models/") && models ? join(models, path.slice("/models/".length)) : path.startsWith("/media/") ? join(work, path) : join(out, path === "/" ? "index.html" : path);
    if (!existsSync(file) || statSync(file).isDirectory()) {
      response.writeHead(404).end();
      return;
    }
    const headers: Record<string, string> = { "Content-Type": types[extname(file)] ?? "application/octet-stream", "Content-Length": String(statSync(file).size) };
    if (isolated) Object.assign(headers, { "Cross-Origin-Opener-Policy": "same-origin", "Cross-Origin-Embedder-Policy": "require-corp" });
    response.writeHead(200, headers);
    createReadStream(file).pipe(response);
  });
  return new Promise((done) => server.listen(0, "127.0.0.1", () => done(server)));
}

function bareDecode(file: string): Promise<number> {
  return new Promise((done, fail) => {
    const started = performance.now();
    const child = spawn(sidecarPath, ["-hide_banner", "-v", "error", "-i", file, "-vn", "-ac", "1", "-ar", "16000", "-f", "f32le", "-"], { stdio: ["ignore", "pipe", "inherit"] });
    child.stdout.resume();
    child.on("error", fail);
    child.on("close", (code) => (code === 0 ? done(performance.now() - started) : fail(new Error(`velmora-ffmpeg exited ${code}`))));
  });
}

const servers: Server[] = [];
const browser = await launch();
try {
  if (!existsSync(sidecarPath)) throw new Error(`${sidecarPath} is missing: run scripts/build.sh first`);
  await build({
    configFile: false,
    root: import.meta.dirname,
    base: "/",
    logLevel: "warn",
    plugins: [speechRuntimeAssets(root)],
    resolve: { alias: [speechRuntimeAlias(root)] },
    worker: { format: "es" },
    build: { outDir: out, emptyOutDir: true, assetsInlineLimit: 0 },
  });
  const mediaDir = join(work, "media");
  execFileSync("mkdir", ["-p", mediaDir]);
  const recording = join(mediaDir, "long.webm");
  // A talk-like recording: stereo Opus at 48 kHz, as the recorder writes its sound.
  execFileSync(sidecarPath, [
    "-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i", `aevalsrc='0.2*sin(2*PI*220*t)*(0.6+0.4*sin(2*PI*0.3*t))|0.1*sin(2*PI*330*t)':s=48000:d=${fileSeconds}`,
    "-c:a", "libopus", "-b:a", "64k", recording,
  ]);
  console.log(`whisper browser bench: ${fileSeconds} s recording, ${resampleSeconds} s of 48 kHz for the resampler, ${rounds} round(s); load average ${loadavg()[0]!.toFixed(1)} on ${cpus().length} CPUs`);

  const plain = await serve(false);
  servers.push(plain);
  const origin = `http://127.0.0.1:${(plain.address() as AddressInfo).port}`;
  const page = await browser.newPage();
  await page.goto(`${origin}/`);
  await page.waitForFunction(() => "bench" in window);

  const worker: number[] = [];
  const bare: number[] = [];
  for (let round = 0; round < rounds; round++) {
    const decoded = await page.evaluate(() => (window as any).bench.inWorker({ task: "decode", url: "/media/long.webm" }));
    if (Math.abs(decoded.samples - fileSeconds * 16000) > 16000) throw new Error(`the worker decoded ${decoded.samples} samples`);
    worker.push(decoded.ms);
    bare.push(await bareDecode(recording));
  }
  console.log(`decode to 16 kHz mono: median worker ${median(worker).toFixed(0)} ms, bare velmora-ffmpeg ${median(bare).toFixed(0)} ms, ratio ${(median(worker) / median(bare)).toFixed(2)} (goal ≤ 3)`);

  const resampler: number[] = [];
  const loop: number[] = [];
  for (let round = 0; round < rounds; round++) {
    const figures = await page.evaluate((seconds) => (window as any).bench.inWorker({ task: "resample", seconds }), resampleSeconds);
    resampler.push(figures.resamplerMs);
    loop.push(figures.bareMs);
  }
  console.log(`resampler, 48 kHz: median ${median(resampler).toFixed(0)} ms, bare 97-tap loop ${median(loop).toFixed(0)} ms, ratio ${(median(resampler) / median(loop)).toFixed(2)} (goal ≤ 1.5)`);

  if (!models) {
    console.log("model figures: skipped (set WHISPER_MODELS to a folder holding the model's files as \"/models/\" serves them)");
  } else {
    execFileSync(sidecarPath, ["-hide_banner", "-v", "error", "-y", "-i", recording, "-t", "60", "-c", "copy", join(mediaDir, "minute.webm")]);
    execFileSync(sidecarPath, ["-hide_banner", "-v", "error", "-y", "-i", recording, "-t", "6", "-c", "copy", join(mediaDir, "six.webm")]);
    const isolated = await serve(true);
    servers.push(isolated);
    for (const [label, server] of [["one thread", plain], ["several threads (isolated)", isolated]] as const) {
      const view = await browser.newPage();
      await view.goto(`http://127.0.0.1:${(server.address() as AddressInfo).port}/`);
      await view.waitForFunction(() => "bench" in window);
      await view.evaluate(() => (window as any).bench.transcribeTimed("/media/six.webm")); // loads the model
      const minute = await view.evaluate(() => (window as any).bench.transcribeTimed("/media/minute.webm"));
      const six = await view.evaluate(() => (window as any).bench.transcribeTimed("/media/six.webm"));
      console.log(`real-time factor, ${label}: a 60 s file ${(minute / 60000).toFixed(3)}, a 6 s clip ${(six / 6000).toFixed(3)}`);
      await view.close();
    }
  }
  console.log("whisper browser bench: done");
} finally {
  await browser.close();
  for (const server of servers) server.close();
  rmSync(work, { recursive: true, force: true });
}
