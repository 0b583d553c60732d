// Going live from the camera: from pressing "Go live and record" in the real program (the H.264
// encoder already probed by an earlier round) to the first bytes of nginx's recording of the
// stream, against velmora-ffmpeg started by hand with the program's own encoder and relay lists,
// piped together, to the same nginx in the same run. The hand-made chain reads the program's
// camera recording, sent at its own pace as a live WebM, where the program reads the camera's
// 250-ms chunks. Figures: the median of each and their ratio (goal ≤ 1.3).
//   xvfb-run -a -s "-screen 0 1920x1080x24" npx tsx bench/go-live/run.ts           7 rounds
//   xvfb-run -a -s "-screen 0 1920x1080x24" npx tsx bench/go-live/run.ts --quick   2 rounds
import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { existsSync, readFileSync, readdirSync, rmSync, statSync } from "node:fs";
import { cpus, loadavg } from "node:os";
import { join } from "node:path";
import { App, appProcesses, root, sleep, until } from "../../tests/e2e/driver";
import { SessionBus } from "../../tests/e2e/shell-keyring";
import { SoundServer } from "../../tests/e2e/support/sound-server";
import { Screen, mainWindow } from "../../tests/e2e/support/on-screen";
import { RtmpServer } from "../../tests/servers/rtmp-server";

const quick = process.argv.includes("--quick");
const rounds = quick ? 2 : 7;
const ffmpeg = join(root, "build/bin/velmora-ffmpeg");
const key = "bench-live";

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

/** Milliseconds from `t0` until nginx's recording of the stream holds its first bytes. */
async function firstBytes(nginx: RtmpServer, t0: number): Promise<number> {
  const file = nginx.recording(key);
  const end = t0 + 60_000;
  for (;;) {
    if (existsSync(file) && statSync(file).size > 0) return performance.now() - t0;
    if (performance.now() > end) throw new Error("nginx recorded nothing within a minute");
    await sleep(5);
  }
}

/** Fields of a process's stat line after its name (the name in parentheses may hold spaces). */
function statFields(pid: string): string[] {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  } catch {
    return [];
  }
}
const parentOf = (pid: string) => Number(statFields(pid)[1]);
/** Seconds since boot, as the kernel counts process start times (in 1/100 s). */
const uptime = () => Number(readFileSync("/proc/uptime", "utf8").split(" ")[0]);
const startedAt = (pid: string) => Number(statFields(pid)[19]) / 100;

/** The argument lists of the program's running velmora-ffmpeg children: the encoder and the relay. */
function childLists(app: App): { encoder: string[]; relay: string[]; encoderStarted: number } {
  const lists: string[][] = [];
  const started: number[] = [];
  for (const shell of appProcesses(app.exitFile)) {
    const children = readdirSync("/proc").filter((pid) => /^\d+$/.test(pid) && parentOf(pid) === shell);
    for (const pid of children) {
      let args: string[] = [];
      try {
        args = readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0").slice(0, -1);
      } catch {
        continue; // gone since the listing
      }
      if (args[0]?.endsWith("velmora-ffmpeg")) {
        lists.push(args.slice(1));
        started.push(startedAt(pid));
      }
    }
  }
  const at = lists.findIndex((a) => a.at(-1) === "pipe:1");
  const encoder = lists[at];
  const relay = lists.find((a) => a.includes("flv"));
  if (!encoder || !relay) throw new Error(`the program's encoder and relay weren't found among ${lists.length} ffmpeg children`);
  return { encoder, relay, encoderStarted: started[at]! };
}

const settings = { recordSource: "camera", countdownSeconds: 0, cameraResolution: "480p" };

const bus = await SessionBus.start(true);
const sound = await SoundServer.start();
const nginx = await RtmpServer.start();
const app = await App.start({ env: { ...sound.env, VELMORA_MOCK_CAPTURE: "1", DBUS_SESSION_BUS_ADDRESS: bus.address } });
const chains: ChildProcess[] = [];
try {
  await until("main", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }), 60_000);
  await app.useWindow("main", 60_000);
  // A camera recording without a countdown, going live at 720p on one destination whose key is in the keyring.
  const streaming = {
    destinations: [{ id: "bench", preset: "custom", name: "Bench nginx", server: `rtmp://127.0.0.1:${nginx.port}/live`, key: "", checked: [] }],
    chosen: ["bench"],
    quality: "720p",
    route: "device",
  };
  await app.invoke("stream_key_set", { id: "bench", key });
  await app.run(
    `window.__beforeReload = true; localStorage.setItem("app.settings", JSON.stringify(args[0])); localStorage.setItem("streaming", JSON.stringify(args[1])); setTimeout(() => location.reload(), 0);`,
    settings,
    streaming,
  );
  await until("the page after reload", () => app.exec<boolean>("return !window.__beforeReload && !!window.__VELMORA_IPC__ && document.readyState === 'complete'"), 30_000);
  const screen = await Screen.of(app, "bench-go-live");
  const videos = join(app.home, "data/com.nordquill.velmora/library/Recordings/Video");

  /** One press of "Go live and record" until nginx has bytes, then the end of stream and recording. */
  async function programRound(): Promise<{ ms: number; encoderMs: number; lists: { encoder: string[]; relay: string[] } }> {
    const box = await screen.shown("Go live and record", "velmora-camera-recorder >>> sl-button.record", "Go live and record", 30_000);
    await sleep(1000); // the camera settled, nothing else starting
    screen.window = await mainWindow();
    spawnSync("xdotool", ["mousemove", "--window", screen.window, String(Math.round(box.x + box.width / 2)), String(Math.round(box.y + box.height / 2))]);
    const pressed = uptime();
    const t0 = performance.now();
    spawnSync("xdotool", ["click", "1"]);
    const ms = await firstBytes(nginx, t0);
    const lists = childLists(app);
    await sleep(1500);
    await screen.click("End stream and recording", "velmora-camera-recorder >>> sl-button.stop", "End stream and recording");
    await until("the stream ended", async () => ((await screen.seen("velmora-camera-recorder >>> velmora-live-status >>> p", "Ended on"))?.text ?? "").includes("Ended on"), 60_000, 100).catch(async (error: unknown) => {
      screen.picture("not-ended");
      const status = (await screen.seen("velmora-camera-recorder >>> velmora-live-status >>> p"))?.text ?? "";
      const problem = (await screen.seen("velmora-camera-recorder >>> .error"))?.text ?? "";
      throw new Error(`${String(error)}; status "${status}"; error "${problem}"; program exit ${app.exitStatus()}`);
    });
    await until("the recorder ready again", async () => (await screen.seen("velmora-camera-recorder >>> sl-button.record", "Go live and record")) !== null, 30_000, 100);
    rmSync(nginx.recording(key), { force: true });
    return { ms, encoderMs: (lists.encoderStarted - pressed) * 1000, lists };
  }

  /** The same lists by hand: the camera recording at its own pace | encoder | relay. */
  async function handRound(lists: { encoder: string[]; relay: string[] }, recording: string): Promise<number> {
    const t0 = performance.now();
    const source = spawn(ffmpeg, ["-hide_banner", "-loglevel", "error", "-re", "-i", recording, "-map", "0:v:0", "-c", "copy", "-f", "webm", "-cluster_time_limit", "250", "-live", "1", "pipe:1"], { stdio: ["ignore", "pipe", "ignore"] });
    const encoder = spawn(ffmpeg, lists.encoder, { stdio: ["pipe", "pipe", "ignore"] });
    const relay = spawn(ffmpeg, lists.relay, { stdio: ["pipe", "ignore", "ignore"] });
    chains.push(source, encoder, relay);
    for (const c of [source, encoder, relay]) c.stdin?.on("error", () => undefined);
    source.stdout!.pipe(encoder.stdin!);
    encoder.stdout!.pipe(relay.stdin!);
    const ms = await firstBytes(nginx, t0);
    await sleep(1500);
    for (const c of [source, encoder, relay]) c.kill("SIGKILL");
    await Promise.all([source, encoder, relay].map((c) => new Promise((done) => (c.exitCode !== null || c.signalCode !== null ? done(null) : c.once("close", done)))));
    await sleep(500);
    rmSync(nginx.recording(key), { force: true });
    return ms;
  }

  // The first round probes the encoder and leaves the camera recording the hand-made chain reads.
  const first = await programRound();
  const recording = await until("the saved recording", async () => {
    const files = existsSync(videos) ? readdirSync(videos).filter((f) => statSync(join(videos, f)).size > 10_000) : [];
    return files.length > 0 ? join(videos, files[0]!) : undefined;
  }, 30_000, 100);
  const program: number[] = [];
  const toEncoder: number[] = [];
  const hand: number[] = [];
  for (let i = 0; i < rounds; i++) {
    hand.push(await handRound(first.lists, recording));
    const round = await programRound();
    program.push(round.ms);
    toEncoder.push(round.encoderMs);
  }
  const p = median(program);
  const h = median(hand);
  console.log(`go live, WebKit's mock camera to nginx at 720p with ${first.lists.encoder[first.lists.encoder.indexOf("-c:v") + 1]}; ${rounds} rounds; ${cpus().length} processors, load ${loadavg()[0]!.toFixed(1)}`);
  console.log(`program:   median ${p.toFixed(0)} ms (${program.map((x) => x.toFixed(0)).join(", ")}); first round, with the encoder probe: ${first.ms.toFixed(0)} ms`);
  console.log(`program, press to its encoder started: median ${median(toEncoder).toFixed(0)} ms (to 10 ms)`);
  console.log(`by hand:   median ${h.toFixed(0)} ms (${hand.map((x) => x.toFixed(0)).join(", ")})`);
  console.log(`program/by hand to first bytes: ${(p / h).toFixed(2)} (goal ≤ 1.3)`);
} finally {
  for (const c of chains) if (c.exitCode === null && c.signalCode === null) c.kill("SIGKILL");
  await app.stop();
  nginx.stop();
  sound.stop();
  bus.stop();
}
