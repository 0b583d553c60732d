// The project editor's timeline and step graph in the real program, driven by real pointer and
// wheel input through xdotool. Run under a display (or `xvfb-run -a`) with a window manager:
//   npx tsx bench/timeline.ts [--quick]
// Measures the time from each input event to the next painted frame (the frame after the event's
// animation frame), median and p95:
// - a scene of 200 items on 8 tracks with their thumbnails and waveforms made and cached: an item
//   dragged 300 px in 60 moves, 10 Ctrl+wheel steps of zoom in and 10 out, the playhead scrubbed
//   300 px; the anchor is the same gestures on a scene of one item, in the same run;
// - a graph of 150 steps: "Fit all steps" after a zoom in, and a connecting drag from an exit onto
//   another step; the anchor is a graph of 3 steps.
// Goal: each p95 ≤ 1.5 × its anchor's. --quick runs one round of each gesture (ROUNDS=n for more
// than the 4 of a full run).
// Each scene's gestures start once its frames come quickly again (see `settled`).
// On a virtual display WebKit's DMA-BUF renderer draws about one frame a second, which would hide
// the page's own cost; the program runs with WebKit's shared-memory renderer here.
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, writeFileSync } from "node:fs";
import { cpus, loadavg, tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { App, sleep, until, velmoraBin } from "../tests/e2e/driver";
import { Screen, type Seen } from "../tests/e2e/support/on-screen";
import { frameRecorder, measured as measuredIn, quantile, settled as settledIn } from "./support/frames";

const quick = process.argv.includes("--quick");
const rounds = quick ? 1 : Number(process.env.ROUNDS ?? 4);
const US = 1_000_000;

// --- the library ---------------------------------------------------------------------------------

const home = mkdtempSync(join(tmpdir(), "velmora-bench-timeline-"));
const library = join(home, "data/com.nordquill.velmora/library");
const abs = (path: string) => join(library, path);

function ffmpeg(path: string, seconds: number, ...args: string[]): void {
  mkdirSync(dirname(abs(path)), { recursive: true });
  const made = spawnSync(join(dirname(velmoraBin), "velmora-ffmpeg"), ["-hide_banner", "-v", "error", "-y", ...args, "-t", String(seconds), abs(path)]);
  if (made.status !== 0) throw new Error(`making ${path}: ${made.stderr}`);
}

const videos = ["Alpha", "Beta", "Gamma", "Delta"].map((name, i) => {
  const path = `Recordings/Video/${name}.mp4`;
  ffmpeg(path, 12, "-f", "lavfi", "-i", `testsrc2=size=320x180:rate=30`, "-f", "lavfi", "-i", `sine=frequency=${300 + 60 * i}`, "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest");
  return { id: `v${i}`, kind: "video", name: `${name}.mp4`, local: { path }, hasAudio: true, duration: 12 * US, width: 320, height: 180 };
});
const sounds = ["Tune", "Voice"].map((name, i) => {
  const path = `Recordings/Audio/${name}.m4a`;
  ffmpeg(path, 12, "-f", "lavfi", "-i", `sine=frequency=${220 + 110 * i}:beep_factor=4`, "-c:a", "aac");
  return { id: `a${i}`, kind: "audio", name: `${name}.m4a`, local: { path }, hasAudio: true, duration: 12 * US };
});

function projectJson(name: string, nodes: unknown[], soundtracks: unknown[] = []): string {
  return JSON.stringify({
    format: "velmora-project",
    schema: 1,
    id: "p-" + name,
    revision: 1,
    name,
    updatedAt: "2026-01-01T00:00:00.000Z",
    settings: { width: 1920, height: 1080, fps: 30, background: "#000000" },
    assets: [...videos, ...sounds],
    captions: [],
    flow: { start: (nodes[0] as { id: string }).id, nodes, variables: [], viewer: { seek: "free", chapters: true } },
    output: { mode: "render", route: {} },
    bakes: [],
    soundtracks,
  });
}

/** One scene: `perTrack` items on each of five video and three audio tracks, 2 s each with small gaps. */
function sceneOf(id: string, name: string, perTrack: number, exits: Record<string, string> = {}) {
  let n = 0;
  const items = (kind: "clip" | "sound", track: number) =>
    Array.from({ length: perTrack }, (_, i) => {
      const asset = kind === "clip" ? videos[(i + track) % videos.length]! : sounds[(i + track) % sounds.length]!;
      return { id: `i${++n}`, kind, start: i * 2.2 * US + track * 0.1 * US, duration: 2 * US, asset: asset.id, sourceIn: ((i * 3 + track) % 9) * US };
    });
  const video = Array.from({ length: perTrack > 1 ? 5 : 1 }, (_, t) => ({ id: `${id}-v${t + 1}`, name: `V${t + 1}`, items: items("clip", t), transitions: [] }));
  const audio = Array.from({ length: perTrack > 1 ? 3 : 0 }, (_, t) => ({ id: `${id}-a${t + 1}`, name: `A${t + 1}`, items: items("sound", t), transitions: [] }));
  return { id, type: "scene", name, exits, timeline: { video, audio, markers: [] } };
}

/** A graph of `count` steps: runs of scenes, with every seventh step a random fork whose two paths join again. */
function graphOf(count: number) {
  const nodes: Record<string, unknown>[] = [];
  const id = (i: number) => `s${i + 1}`;
  for (let i = 0; i < count; i++) {
    const next = i + 1 < count ? id(i + 1) : undefined;
    if (i % 7 === 3 && i + 3 < count) {
      nodes.push({ id: id(i), type: "random", name: `Fork ${i + 1}`, exits: { "path 1": id(i + 1), "path 2": id(i + 2) } });
    } else if (i % 7 === 4 && i + 2 < count) {
      nodes.push(sceneOf(id(i), `Step ${i + 1}`, 1, { next: id(i + 2) }));
    } else nodes.push(sceneOf(id(i), `Step ${i + 1}`, 1, next ? { next } : {}));
  }
  return nodes;
}

const soundtrack = (id: string, asset: string, start: string, end: string[]) => ({ id, asset, sourceIn: 0, startWith: start, endWith: end, loop: true, whileWaiting: "play", duck: 0.3 });

mkdirSync(abs("Projects"), { recursive: true });
writeFileSync(abs("Projects/A timeline 200.project.json"), projectJson("Timeline 200", [sceneOf("s1", "Busy", 25)]));
writeFileSync(abs("Projects/B timeline 1.project.json"), projectJson("Timeline 1", [sceneOf("s1", "Quiet", 1)]));
writeFileSync(abs("Projects/C graph 150.project.json"), projectJson("Graph 150", graphOf(150), [soundtrack("m1", "a0", "s1", ["s40"]), soundtrack("m2", "a1", "s41", []), soundtrack("m3", "v0", "s80", ["s120"])]));
writeFileSync(abs("Projects/D graph 3.project.json"), projectJson("Graph 3", graphOf(3), [soundtrack("m1", "a0", "s1", ["s3"])]));

// --- measuring -----------------------------------------------------------------------------------

const app = await App.start({ home, env: { WEBKIT_DISABLE_DMABUF_RENDERER: "1" } });
const screen = await Screen.of(app, "bench-timeline");

/** One xdotool run: moves, presses and sleeps in a row, so the input keeps an even pace. */
function input(...steps: (string | number)[][]): void {
  spawnSync("xdotool", steps.flat().map(String));
}
const at = (x: number, y: number) => ["mousemove", "--window", screen.window, Math.round(x), Math.round(y)];
const measured = (types: string[], gesture: () => void | Promise<void>) => measuredIn(app, types, gesture);
const settled = () => settledIn(app);
const middle = (box: Seen) => ({ x: box.x + box.width / 2, y: box.y + box.height / 2 });

async function openProject(file: string, name: string): Promise<void> {
  await screen.clickFor(`the project ${name}`, `velmora-library-browser >>> [data-path='Projects/${file}']`, null, { selector: "velmora-project-screen >>> header h1", text: name });
}

async function openTimeline(step: string): Promise<void> {
  await screen.clickFor("the scene's menu", `velmora-step-graph >>> .node[aria-label^='${step}'] sl-icon-button[name=three-dots]`, null, { selector: "velmora-popup-menu >>> .menu button", text: "Settings" });
  await screen.clickFor("Settings", "velmora-popup-menu >>> .menu button", "Settings", { selector: "velmora-scene-timeline >>> .toolbar", text: "Split" });
}

async function closeSheet(): Promise<void> {
  await screen.clickFor("Done", "velmora-step-sheet >>> header sl-button", "Done", { selector: "velmora-step-graph >>> .node" });
}

interface Figures {
  [gesture: string]: number[];
}

async function timelineGestures(into: Figures): Promise<void> {
  const item = await screen.shown("an item on Video track 1", "velmora-scene-timeline >>> .row[aria-label='Video track 1'] .item[data-item='i1']");
  const id = "i1";
  for (let round = 0; round < rounds; round++) {
    // Drag: the item is picked first (a drag moves only a picked item), then moved 300 px.
    await screen.clickFor("the item", `velmora-scene-timeline >>> .item[data-item='${id}']`, null, { selector: `velmora-scene-timeline >>> .item.selected[data-item='${id}']` });
    const box = await screen.shown("the picked item", `velmora-scene-timeline >>> .item[data-item='${id}']`);
    const from = { x: box.x + Math.min(40, box.width / 2), y: middle(box).y };
    into["drag"]!.push(
      ...(await measured(["pointermove", "pointerup"], () =>
        input(at(from.x, from.y), ["mousedown", 1, "sleep", 0.05], ...Array.from({ length: 60 }, (_, i) => [...at(from.x + 5 * (i + 1), from.y), "sleep", 0.016]), ["mouseup", 1]),
      )),
    );
    await sleep(300);
    screen.key("ctrl+z");
    await until("the drag undone", async () => {
      const back = await screen.seen(`velmora-scene-timeline >>> .item[data-item='${id}']`);
      return back !== null && Math.abs(back.x - item.x) < 2;
    }, 10000, 100);

    // Zoom: ten steps in, ten out, over the tracks.
    const scroller = await screen.shown("the tracks", "velmora-scene-timeline >>> .row[aria-label='Video track 1'] .lane");
    const wheel = (button: number) => Array.from({ length: 10 }, () => ["click", button, "sleep", 0.12]);
    into["zoom"]!.push(
      ...(await measured(["wheel"], () => input(at(scroller.x + 60, middle(scroller).y), ["keydown", "ctrl", "sleep", 0.05], ...wheel(4), ...wheel(5), ["keyup", "ctrl"]))),
    );

    // Scrub: the playhead dragged along the ruler.
    const ruler = await screen.shown("the ruler", "velmora-scene-timeline >>> .ruler .lane");
    const y = middle(ruler).y;
    into["scrub"]!.push(
      ...(await measured(["pointermove"], () => input(at(ruler.x + 20, y), ["mousedown", 1, "sleep", 0.05], ...Array.from({ length: 60 }, (_, i) => [...at(ruler.x + 20 + 5 * (i + 1), y), "sleep", 0.016]), ["mouseup", 1]))),
    );
  }
}

async function graphGestures(into: Figures, target: string): Promise<void> {
  // A connecting drag from the first step's exit onto a later step, then undone.
  for (let round = 0; round < rounds; round++) {
    const handle = await screen.shown("the first step's exit", "velmora-step-graph >>> .node[data-step='s1'] .exit[data-outcome='next']");
    const onto = await screen.shown("the target step", `velmora-step-graph >>> .node[data-step='${target}']`);
    const from = { x: handle.x + handle.width - 6, y: middle(handle).y };
    const to = { x: middle(onto).x, y: onto.y + 20 };
    into["connect"]!.push(
      ...(await measured(["pointermove", "pointerup"], () =>
        input(at(from.x, from.y), ["mousedown", 1, "sleep", 0.05], ...Array.from({ length: 30 }, (_, i) => [...at(from.x + ((to.x - from.x) * (i + 1)) / 30, from.y + ((to.y - from.y) * (i + 1)) / 30), "sleep", 0.016]), ["mouseup", 1]),
      )),
    );
    await sleep(300);
    screen.key("ctrl+z");
    await sleep(300);
  }
  // "Fit all steps" after a zoom in, each one measured.
  for (let i = 0; i < rounds * 3; i++) {
    await screen.click("Zoom in", "velmora-step-graph >>> sl-icon-button[name=zoom-in]");
    await sleep(250);
    into["fit"]!.push(...(await measured(["click"], () => screen.click("Fit all steps", "velmora-step-graph >>> sl-button", "Fit all steps").then(() => undefined))));
  }
}

const empty = (): Figures => ({ drag: [], zoom: [], scrub: [], connect: [], fit: [] });
const big = empty();
const anchor = empty();
try {
  await app.useWindow("main");
  await until("the main window", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }), 20000);
  await app.exec(frameRecorder);
  await screen.shown("the library, loaded", "velmora-library-browser >>> [data-path='Projects/A timeline 200.project.json']", null, 30000);

  // The busy scene first: its thumbnails and waveforms are made once and kept.
  await openProject("A timeline 200.project.json", "Timeline 200");
  await openTimeline("Busy");
  const previews = join(home, "cache/com.nordquill.velmora/previews");
  await until(
    "the thumbnails and waveforms made",
    async () => existsSync(previews) && readdirSync(previews).filter((f) => f.endsWith(".jpg")).length >= videos.length && readdirSync(previews).filter((f) => f.endsWith(".peaks")).length >= sounds.length,
    120000,
    250,
  );
  await sleep(1500);
  await settled();
  await timelineGestures(big);
  await closeSheet();

  await openProject("B timeline 1.project.json", "Timeline 1");
  await openTimeline("Quiet");
  await sleep(1000);
  await settled();
  await timelineGestures(anchor);
  await closeSheet();

  await openProject("C graph 150.project.json", "Graph 150");
  await sleep(500);
  await settled();
  await graphGestures(big, "s3");
  await openProject("D graph 3.project.json", "Graph 3");
  await sleep(500);
  await settled();
  await graphGestures(anchor, "s3");

  const stamps = await app.exec<number>("return window.__frames.stamps();");
  console.log(
    `${cpus().length} processors, load average ${loadavg().map((l) => l.toFixed(2)).join(" ")}; ${rounds} round(s); the shared-memory renderer; ${stamps > 0 ? "event time stamps" : "handler times"} as each event's start`,
  );
  const names: Record<string, [string, string]> = {
    drag: ["item drag, 200 items", "1 item"],
    zoom: ["Ctrl+wheel zoom, 200 items", "1 item"],
    scrub: ["playhead scrub, 200 items", "1 item"],
    connect: ["connecting drag, 150 steps", "3 steps"],
    fit: ["Fit all steps, 150 steps", "3 steps"],
  };
  let worst = 0;
  for (const [gesture, [what, small]] of Object.entries(names)) {
    const b = big[gesture]!;
    const a = anchor[gesture]!;
    const ratio = quantile(b, 0.95) / quantile(a, 0.95);
    worst = Math.max(worst, ratio);
    console.log(
      `${what}: median ${quantile(b, 0.5).toFixed(1)} ms, p95 ${quantile(b, 0.95).toFixed(1)} ms (${b.length} events); anchor ${small}: median ${quantile(a, 0.5).toFixed(1)} ms, p95 ${quantile(a, 0.95).toFixed(1)} ms (${a.length} events); p95 ratio ${ratio.toFixed(2)} (goal ≤ 1.5)`,
    );
  }
  console.log(`timeline bench: worst p95 ratio ${worst.toFixed(2)} (goal ≤ 1.5)`);
} finally {
  await app.stop();
}
