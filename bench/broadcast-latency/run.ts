// Delay from encode to display of a 720p stream watched live on velmora-cloud's watch page, against
// velmora-ffmpeg's own HLS muxer (2-s segments) served by nginx and played with the same hls.js
// settings, in the same run.
//
// The program's road: the real program's native live session and pieces worker, started by the
// program's own page modules (LiveSession with its RelayedBroadcast and piece uploader, bundled
// into the program's page) rather than by the Go-live screen, whose camera is WebKit's mock and
// can't carry a clock. The pieces go up to velmora-cloud; the watch page it serves plays its HLS
// playlist in Chromium.
// The anchor: the very encoder argument list the program ran, its output swapped for ffmpeg's HLS
// muxer writing into a folder nginx serves, played by a bare page with hls.js and the same settings.
//
// Both encoders read the same kind of source through a named pipe: a 720p test picture whose top
// strip carries the wall clock (milliseconds, as 26 black or white cells between fixed marks),
// stamped as each frame goes into the pipe. The page reads the strip back from every frame it
// presents. Both players are opened once their playlist holds 4 segments, so each starts from the
// same distance behind the live edge. Figures: median and 95th percentile delay of each, their
// ratio (goal ≤ 1.25), and the program's `behindSeconds` sampled every 100 ms (goal: 0 throughout).
//   xvfb-run -a -s "-screen 0 1920x1080x24" npx tsx bench/broadcast-latency/run.ts           2 rounds each, 45 s measured
//   xvfb-run -a -s "-screen 0 1920x1080x24" npx tsx bench/broadcast-latency/run.ts --quick   1 round each, 6 s measured
import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { cpus, loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser } from "playwright-core";
import { App, appProcesses, root, sleep, until } from "../../tests/e2e/driver";
import { pageBundle } from "../../tests/e2e/page-bundle";
import { launch } from "../../tests/pages/browser";
import { CloudService } from "../../tests/servers/cloud-service";
import { freePort } from "../../tests/servers/rtmp-server";
import { hlsSettings } from "../../web/live/hls-settings";
import { childrenOf } from "../support/proc";
import { signedUp } from "../support/cloud-account";

const quick = process.argv.includes("--quick");
const ROUNDS = quick ? 1 : 2;
const WARM_MS = quick ? 3000 : 10_000;
const MEASURE_MS = quick ? 6000 : 45_000;
const ffmpeg = join(root, "build/bin/velmora-ffmpeg");
const hlsJs = join(root, "node_modules/hls.js/dist/hls.min.js");

const load = () => loadavg().map((x) => x.toFixed(2)).join(" ");
const quantile = (xs: number[], q: number) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * q))]!;

// --- the clock in the picture ------------------------------------------------------------------

// 32 cells of 40 × 40 pixels along the top: 1010, the wall clock's milliseconds modulo 2^26
// (about 18 hours) from the highest bit down, then 01. The cells are drawn 32 × 1 and scaled up,
// so the expression runs for 32 pixels a frame, not a million.
const CELLS = 32;
const VALUE_BITS = 26;
const cell = `if(lt(X,4),255*eq(mod(X,2),0),if(lt(X,30),255*mod(floor(mod(floor(T*1000+0.5),${2 ** VALUE_BITS})/pow(2,29-X)),2),255*eq(X,31)))`;
const stampGraph =
  "[0:v]settb=1/1000,setpts=RTCTIME/1000,split[main][s];" +
  `[s]scale=${CELLS}:1:flags=neighbor,format=gray,geq=lum='${cell}',scale=1280:40:flags=neighbor,format=yuv420p[strip];` +
  "[main][strip]overlay=0:0,settb=1/30,setpts=N[v]";

/** A 720p source with the clock in it, raw into the named pipe `fifo` at its own pace. */
function stamper(fifo: string): ChildProcess {
  const child = spawn("ffmpeg", [
    ...["-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30"],
    ...["-re", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000"],
    ...["-filter_complex", stampGraph, "-map", "[v]", "-map", "1:a", "-c:v", "rawvideo", "-c:a", "pcm_s16le", "-f", "nut", "-y", fifo],
  ], { stdio: ["ignore", "ignore", "pipe"] });
  child.stderr!.on("data", (chunk: Buffer) => {
    // A pipe closed by the encoder at the end of a round is expected; anything else is said.
    const text = chunk.toString();
    if (!/Broken pipe|Error writing trailer|Error muxing|Conversion failed|Terminating|Error submitting|av_interleaved_write_frame/i.test(text)) process.stderr.write(`stamper: ${text}`);
  });
  return child;
}

function namedPipe(path: string): string {
  rmSync(path, { force: true });
  const made = spawnSync("mkfifo", [path]);
  if (made.status !== 0) throw new Error(`mkfifo ${path}: ${made.stderr.toString()}`);
  return path;
}

// Runs in the page: reads the clock from every frame the player presents. Kept as text, since
// the page gets it as it is written.
const meterScript = (find: string) => `(() => {
  const find = () => ${find};
  const meter = (window.__meter = { delays: [], frames: 0, misread: 0 });
  const canvas = document.createElement("canvas");
  canvas.width = 1280;
  canvas.height = 40;
  const g = canvas.getContext("2d", { willReadFrequently: true });
  const span = ${2 ** VALUE_BITS};
  const read = (video, shownAt) => {
    const w = video.videoWidth, h = video.videoHeight;
    if (!w || !h) return;
    g.drawImage(video, 0, 0, w, (h * 40) / 720, 0, 0, 1280, 40);
    const px = g.getImageData(0, 0, 1280, 40).data;
    const bit = (i) => (px[(20 * 1280 + i * 40 + 20) * 4] > 128 ? 1 : 0);
    meter.frames++;
    if (!(bit(0) === 1 && bit(1) === 0 && bit(2) === 1 && bit(3) === 0 && bit(30) === 0 && bit(31) === 1)) { meter.misread++; return; }
    let stamp = 0;
    for (let i = 4; i < 30; i++) stamp = stamp * 2 + bit(i);
    meter.delays.push((((shownAt % span) - stamp) % span + span) % span);
  };
  const follow = (video) => {
    if (video.requestVideoFrameCallback) {
      const next = () => video.requestVideoFrameCallback((now, frame) => { read(video, Date.now() + (frame.expectedDisplayTime - performance.now())); next(); });
      next();
    } else {
      let last = -1;
      setInterval(() => { if (video.currentTime !== last) { last = video.currentTime; read(video, Date.now()); } }, 5);
    }
  };
  const wait = setInterval(() => { const video = find(); if (video && video.readyState >= 2) { clearInterval(wait); follow(video); } }, 50);
})()`;

const watchVideo = `document.querySelector("velmora-watch-page")?.shadowRoot?.querySelector("video")`;
const plainVideo = `document.querySelector("video")`;

interface Measured {
  delays: number[];
  frames: number;
  misread: number;
}

/** Opens `url` in Chromium and reads the delay of every frame shown, after a warm-up. */
async function watch(browser: Browser, url: string, find: string): Promise<Measured> {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  try {
    const page = await context.newPage();
    await page.goto(url);
    await page.evaluate(meterScript(find));
    // Asked from here: the watch page's policy lets no script be made from text in the page.
    await until("a frame's clock", async () => ((await page.evaluate("window.__meter.delays.length")) as number) > 0, 60_000, 100).catch(async (error: unknown) => {
      const seen = (await page.evaluate("window.__meter")) as Measured;
      const video = await page.evaluate(`(() => { const v = ${find}; return v ? { readyState: v.readyState, time: v.currentTime, paused: v.paused, error: v.error?.message ?? null } : null; })()`);
      throw new Error(`no clock read at ${url}: ${seen.frames} frames shown, ${seen.misread} without the marks; the video ${JSON.stringify(video)} (${String(error)})`);
    });
    await sleep(WARM_MS);
    await page.evaluate("window.__meter.delays = []; window.__meter.frames = 0; window.__meter.misread = 0;");
    await sleep(MEASURE_MS);
    const measured = (await page.evaluate("window.__meter")) as Measured;
    // Clock stamps that read as more than a minute are misreadings, not delays.
    return { ...measured, delays: measured.delays.filter((d) => d < 60_000) };
  } finally {
    await context.close();
  }
}

/** Segments in a live playlist, or 0 while there is none. */
async function segmentsIn(url: string): Promise<number> {
  const answer = await fetch(url).catch(() => null);
  if (!answer?.ok) return 0;
  return ((await answer.text()).match(/#EXTINF/g) ?? []).length;
}

// --- the run -----------------------------------------------------------------------------------

const work = mkdtempSync(join(tmpdir(), "velmora-broadcast-latency-"));
const www = join(work, "www");
mkdirSync(join(www, "hls"), { recursive: true });
copyFileSync(hlsJs, join(www, "hls.min.js"));
writeFileSync(
  join(www, "index.html"),
  `<!doctype html><meta charset="utf-8"><title>anchor</title>
<body style="margin:0;background:#000"><video muted playsinline style="width:100%;display:block"></video>
<script src="hls.min.js"></script>
<script>
  const video = document.querySelector("video");
  const hls = new Hls(${JSON.stringify(hlsSettings(false))});
  hls.loadSource("hls/live.m3u8");
  hls.attachMedia(video);
  video.play().catch(() => {});
</script>`,
);
const nginxPort = await freePort();
writeFileSync(
  join(work, "nginx.conf"),
  `daemon off;
master_process off;
worker_processes 1;
pid ${work}/nginx.pid;
error_log ${work}/nginx-error.log warn;
events { worker_connections 256; }
http {
  access_log off;
  types { text/html html; text/javascript js; application/vnd.apple.mpegurl m3u8; video/mp2t ts; }
  server {
    listen 127.0.0.1:${nginxPort};
    root ${www};
    add_header Cache-Control no-store;
  }
}
`,
);
const anchorOrigin = `http://127.0.0.1:${nginxPort}`;

const cloud = await CloudService.start({ mail: false });
const children: ChildProcess[] = [];
let app: App | undefined;
let browser: Browser | undefined;
try {
  const { token, api } = await signedUp(cloud.origin);

  const nginx = spawn("nginx", ["-p", work, "-e", join(work, "nginx-error.log"), "-c", join(work, "nginx.conf")], { stdio: "ignore" });
  children.push(nginx);
  await until("nginx", async () => (await fetch(`${anchorOrigin}/index.html`).catch(() => null))?.ok, 15_000, 50);

  const bundle = await pageBundle("../../bench/broadcast-latency/entry.ts", "latencyBench", { VITE_VELMORA_CLOUD: cloud.origin });
  app = await App.start({ env: { VELMORA_TEST_CLOUD: cloud.origin } });
  const program = app;
  await until("main", () => program.invoke<boolean>("plugin:window|is_visible", { label: "main" }), 60_000);
  await program.useWindow("main", 60_000);
  await program.run(`if (!window.latencyBench) { ${bundle} } window.latencyBench.setImpersonationToken(args[0]); return 1;`, token);
  browser = await launch(["--autoplay-policy=no-user-gesture-required"]);
  const chromium = browser;

  /** The argument list of the program's encoder reading `fifo`, once it runs. */
  const encoderReading = (fifo: string): string[] | undefined => {
    for (const shell of appProcesses(program.exitFile))
      for (const child of childrenOf(shell)) if (child.args[0]?.endsWith("velmora-ffmpeg") && child.args.includes(fifo)) return child.args.slice(1);
    return undefined;
  };

  async function programRound(n: number): Promise<Measured & { behind: number[]; encoder: string[]; fifo: string }> {
    const fifo = namedPipe(join(work, `program-${n}.nut`));
    const source = stamper(fifo);
    children.push(source);
    const started = await program.run<{ id: string; watchUrl: string }>(
      `const session = await window.latencyBench.LiveSession.start({ kind: "file", path: args[0] }, [], "720p", {
         delayMinutes: 0,
         watch: { access: "anyone", chatMode: "off", rewind: false },
       });
       window.benchSession = session;
       window.benchBehind = [];
       window.benchBehindTimer = setInterval(() => window.benchBehind.push(session.broadcast.upload.behindSeconds), 100);
       return { id: session.broadcast.id, watchUrl: session.broadcast.cloud.watchUrl };`,
      fifo,
    );
    try {
      const encoder = await until("the program's encoder", async () => encoderReading(fifo), 30_000, 100);
      const watchToken = started.watchUrl.split("/w/")[1]!;
      const { pass } = await (await fetch(`${cloud.origin}/v1/watch/${watchToken}/pass`, { method: "POST", headers: { "Content-Type": "application/json" }, body: "{}" })).json() as { pass: string };
      const playlist = `${cloud.origin}/v1/watch/${watchToken}/playlist.m3u8?p=${encodeURIComponent(pass)}`;
      await until("4 pieces in the service's playlist", async () => (await segmentsIn(playlist)) >= 4, 90_000, 100);
      const measured = await watch(chromium, started.watchUrl, watchVideo);
      return { ...measured, behind: await program.run<number[]>("return window.benchBehind;"), encoder, fifo };
    } finally {
      await program.run("clearInterval(window.benchBehindTimer); await window.benchSession.stop(); return 1;").catch((error: unknown) => console.error(`(round ${n}) stopping: ${String(error)}`));
      source.kill("SIGKILL");
      await until("the broadcast ended", async () => (await api<{ broadcast: { state: string } }>("GET", `/v1/broadcasts/${started.id}`)).broadcast.state === "ended", 60_000, 250)
        .catch((error: unknown) => console.error(`(round ${n}) ${String(error)}`));
    }
  }

  async function anchorRound(n: number, encoder: string[], programFifo: string): Promise<Measured> {
    const fifo = namedPipe(join(work, `anchor-${n}.nut`));
    const hls = join(www, "hls");
    rmSync(hls, { recursive: true, force: true });
    mkdirSync(hls);
    const args = encoder.map((a) => (a === programFifo ? fifo : a));
    let out = args.length - 1;
    while (out > 0 && !(args[out] === "-f" && args[out + 1] === "mpegts")) out--;
    if (out <= 0) throw new Error(`the program's encoder writes no MPEG-TS: ${encoder.join(" ")}`);
    const hlsArgs = [
      ...args.slice(0, out),
      ...["-f", "hls", "-hls_time", "2", "-hls_list_size", "10", "-hls_flags", "delete_segments+temp_file"],
      ...["-hls_segment_filename", join(hls, "s%d.ts"), join(hls, "live.m3u8")],
    ];
    const source = stamper(fifo);
    const muxer = spawn(ffmpeg, hlsArgs, { stdio: "ignore" });
    children.push(source, muxer);
    try {
      await until("4 segments in the anchor's playlist", async () => (await segmentsIn(`${anchorOrigin}/hls/live.m3u8`)) >= 4, 90_000, 100);
      return await watch(chromium, `${anchorOrigin}/index.html`, plainVideo);
    } finally {
      muxer.kill("SIGKILL");
      source.kill("SIGKILL");
    }
  }

  const programs: Measured[] = [];
  const anchors: Measured[] = [];
  const behind: number[] = [];
  let encoder: string[] = [];
  const loadBefore = load();
  for (let n = 0; n < ROUNDS; n++) {
    const p = await programRound(n);
    programs.push(p);
    behind.push(...p.behind);
    encoder = p.encoder;
    anchors.push(await anchorRound(n, p.encoder, p.fifo));
  }

  const all = (rounds: Measured[]) => rounds.flatMap((r) => r.delays);
  const describe = (name: string, rounds: Measured[]) => {
    const d = all(rounds);
    if (d.length === 0) throw new Error(`${name}: no frame's clock was read`);
    const frames = rounds.reduce((s, r) => s + r.frames, 0);
    const misread = rounds.reduce((s, r) => s + r.misread, 0);
    console.log(`${name}: median ${quantile(d, 0.5).toFixed(0)} ms, p95 ${quantile(d, 0.95).toFixed(0)} ms over ${d.length} frames (${(frames / ((rounds.length * MEASURE_MS) / 1000)).toFixed(1)} shown a second, ${misread} unread)`);
    return quantile(d, 0.5);
  };
  console.log(`broadcast latency, 720p encoded with ${encoder[encoder.indexOf("-c:v") + 1]}; ${ROUNDS} round(s) of ${MEASURE_MS / 1000} s each; ${cpus().length} processors, load ${loadBefore} before, ${load()} after (the machine is shared)`);
  const p = describe("program → velmora-cloud → watch page", programs);
  const a = describe("velmora-ffmpeg HLS → nginx → hls.js", anchors);
  const nonZero = behind.filter((s) => s > 0);
  // A piece counts from the moment it is queued until it is up, so 2 is a piece being sent; above
  // 2, a piece waited behind another.
  const queued = behind.filter((s) => s > 2);
  console.log(`behindSeconds: max ${Math.max(0, ...behind)} over ${behind.length} samples, ${nonZero.length} above 0 (goal: 0 throughout), ${queued.length} above 2`);
  console.log(`program/anchor encode-to-display delay: ${(p / a).toFixed(2)} (goal ≤ 1.25)`);
} finally {
  for (const c of children) if (c.exitCode === null && c.signalCode === null) c.kill(c.spawnargs[0] === "nginx" ? "SIGTERM" : "SIGKILL");
  await browser?.close();
  await app?.stop();
  await cloud.stop();
  if (existsSync(work)) rmSync(work, { recursive: true, force: true });
}
