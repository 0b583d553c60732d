// The captions editor of a long recording in the real program, driven by real clicks and keys
// through xdotool. Run under a display (or `xvfb-run -a`) with a window manager:
//   npx tsx bench/cue-editor.ts [--quick]
// Two recordings with stored captions, a cue every 2.4 s: 3,000 cues (a two-hour recording) and,
// as the anchor, 300 cues (twelve minutes). For each, alternating, measured in the page:
// - open to usable: from the click on "Edit captions" to the frame painted with the cues listed;
// - keystroke to painted frame: letters typed into the words dialog of a cue halfway down the list.
// Goal: each ratio (medians for opening, p95 for keystrokes) ≤ 1.5. --quick uses 50 and 500 cues
// and one round (ROUNDS=n for another count than the 9 of a full run: a round is short, and the
// opening times move by a frame or two from one to the next).
// On a virtual display WebKit's DMA-BUF renderer draws about one frame a second, which would hide
// the page's own cost; the program runs with WebKit's shared-memory renderer here.
import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { cpus, loadavg, tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { App, deepFindScript, sleep, until, velmoraBin } from "../tests/e2e/driver";
import { Screen } from "../tests/e2e/support/on-screen";
import { frameRecorder, measured, quantile, settled } from "./support/frames";

const quick = process.argv.includes("--quick");
const [fewCues, manyCues] = quick ? [50, 500] : [300, 3000];
const rounds = quick ? 1 : Number(process.env.ROUNDS ?? 9);
const letters = quick ? "captions" : "captions are easier to read when short";
const CUE = 2.4;

// --- the library ---------------------------------------------------------------------------------

const home = mkdtempSync(join(tmpdir(), "velmora-bench-cues-"));
const library = join(home, "data/com.nordquill.velmora/library");
const abs = (path: string) => join(library, path);
const ffmpeg = join(dirname(velmoraBin), "velmora-ffmpeg");

function run(...args: string[]): void {
  const made = spawnSync(ffmpeg, ["-hide_banner", "-v", "error", "-y", ...args]);
  if (made.status !== 0) throw new Error(`velmora-ffmpeg ${args.join(" ")}: ${made.stderr}`);
}

const clock = (seconds: number) => {
  const ms = Math.round(seconds * 1000);
  const pad = (n: number, width = 2) => String(n).padStart(width, "0");
  return `${pad(Math.floor(ms / 3_600_000))}:${pad(Math.floor(ms / 60_000) % 60)}:${pad(Math.floor(ms / 1000) % 60)}.${pad(ms % 1000, 3)}`;
};
const vocabulary = "the garden river morning window yellow market simple story people happy water evening little number".split(" ");

/** A still picture with silence, long enough for `cues` cues, made from one minute copied over and over. */
function recording(name: string, cues: number): string {
  const path = `Recordings/Video/${name}.mp4`;
  mkdirSync(dirname(abs(path)), { recursive: true });
  const minute = join(home, "minute.mp4");
  run("-f", "lavfi", "-i", "color=c=0x335577:s=320x180:r=10", "-f", "lavfi", "-i", "anullsrc=r=16000:cl=mono", "-t", "60",
    "-c:v", "libx264", "-preset", "ultrafast", "-g", "100", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "16k", minute);
  const seconds = Math.ceil(cues * CUE) + 5;
  run("-stream_loop", String(Math.ceil(seconds / 60)), "-i", minute, "-t", String(seconds), "-c", "copy", abs(path));
  let vtt = "WEBVTT\n\n";
  for (let i = 0; i < cues; i++) {
    const words = Array.from({ length: 6 }, (_, j) => vocabulary[(i * 7 + j * 3) % vocabulary.length]).join(" ");
    vtt += `${clock(i * CUE + 0.2)} --> ${clock(i * CUE + CUE)}\n${words[0]!.toUpperCase()}${words.slice(1)}.\n\n`;
  }
  writeFileSync(abs(path) + ".captions.vtt", vtt);
  return path;
}

const few = recording("Twelve minutes", fewCues);
const many = recording("Two hours", manyCues);

// --- measuring -----------------------------------------------------------------------------------

// From the next click to the frame painted once the captions tool lists its cues.
const openWatch = `${deepFindScript}
  window.__opened = new Promise((resolve) => {
    let start = null;
    const clicked = (event) => {
      const now = performance.now();
      start = event.timeStamp > 0 && event.timeStamp <= now && now - event.timeStamp < 1000 ? event.timeStamp : now;
      window.removeEventListener("click", clicked, true);
    };
    window.addEventListener("click", clicked, true);
    const look = () => {
      const rows = window.deepFind("velmora-captions-tool")?.shadowRoot?.querySelectorAll(".cue").length ?? 0;
      if (start === null || rows === 0) return requestAnimationFrame(look);
      const channel = new MessageChannel();
      channel.port1.onmessage = () => resolve({ ms: performance.now() - start, rows });
      channel.port2.postMessage(0);
    };
    requestAnimationFrame(look);
  });
  return true;`;

// Scrolls the cue list halfway down and answers the cue nearest the middle of what shows.
const middleCue = `${deepFindScript}
  const root = window.deepFind("velmora-captions-tool").shadowRoot;
  const list = root.querySelector(".list");
  let scroller = null;
  for (let e = list; e; e = e.parentElement || e.getRootNode().host) {
    const s = getComputedStyle(e);
    if (/(auto|scroll)/.test(s.overflowY) && e.scrollHeight > e.clientHeight + 10) { scroller = e; break; }
  }
  const box = (scroller ?? document.documentElement).getBoundingClientRect();
  if (scroller) scroller.scrollTop = list.offsetTop + list.scrollHeight / 2 - scroller.clientHeight / 2;
  else list.children[Math.floor(list.children.length / 2)]?.scrollIntoView({ block: "center" });
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const top = Math.max(box.top, 0), bottom = Math.min(box.bottom, innerHeight), middle = (top + bottom) / 2;
  let best = null;
  for (const words of root.querySelectorAll(".cue .words")) {
    const r = words.getBoundingClientRect();
    const y = r.top + r.height / 2;
    if (r.height < 1 || y < top || y > bottom) continue;
    if (!best || Math.abs(y - middle) < Math.abs(best.y - middle)) best = { x: r.left + Math.min(r.width / 2, 60), y, cue: Number(words.closest(".cue").dataset.cue) };
  }
  return best;`;

interface Figures {
  open: number[];
  keys: number[];
}
const figures = { few: { open: [], keys: [] } as Figures, many: { open: [], keys: [] } as Figures };

const app = await App.start({ home, env: { WEBKIT_DISABLE_DMABUF_RENDERER: "1" } });
const screen = await Screen.of(app, "bench-cue-editor");

async function openRecording(path: string): Promise<void> {
  await screen.shown("the recording in the library", `velmora-library-browser >>> [data-path='${path}'] .name`, null, 60000);
  await screen.clickFor("the recording in the library", `velmora-library-browser >>> [data-path='${path}'] .name`, null, { selector: "velmora-recording-edit >>> sl-tab", text: "Captions" }, 6);
  await screen.clickFor("the Captions tab", "velmora-recording-edit >>> sl-tab", "Captions", { selector: "velmora-captions-tool >>> sl-button", text: "Edit captions" });
  await sleep(500);
  await settled(app);
}

async function measure(path: string, cues: number, into: Figures): Promise<void> {
  await openRecording(path);
  await app.exec(openWatch);
  await screen.click("Edit captions", "velmora-captions-tool >>> sl-button", "Edit captions");
  const opened = await app.exec<{ ms: number; rows: number }>("return window.__opened;");
  into.open.push(opened.ms);
  await until("the cue count", async () => (await screen.seen("velmora-captions-tool >>> .count", "captions"))?.text.replace(/\D/g, "") === String(cues), 60000, 250);
  await settled(app);

  const cue = await until("a cue halfway down the list", () => app.exec<{ x: number; y: number; cue: number } | null>(`return (async () => { ${middleCue} })();`).then((c) => c ?? undefined), 20000, 250);
  screen.clickAt(cue.x, cue.y);
  await screen.shown("the words dialog", "velmora-captions-tool >>> sl-dialog sl-textarea", null, 20000);
  await screen.click("the words field", "velmora-captions-tool >>> sl-dialog sl-textarea");
  await until("the words field focused", () => app.exec<boolean>(`${deepFindScript} return window.deepFind("velmora-captions-tool").shadowRoot.activeElement?.localName === "sl-textarea";`), 10000, 100);
  screen.key("End");
  into.keys.push(...(await measured(app, ["keydown"], () => void spawnSync("xdotool", ["type", "--delay", "90", "--", ` ${letters}`]))));
  screen.key("Escape");
  await until("the words dialog closed", async () => (await screen.seen("velmora-captions-tool >>> sl-dialog sl-textarea")) === null, 10000, 100);
  await screen.clickFor("Cancel", "velmora-captions-tool >>> sl-button", "Cancel", { selector: "velmora-captions-tool >>> sl-button", text: "Edit captions" });
}

try {
  await app.useWindow("main");
  await until("the main window", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }), 20000);
  await app.exec(frameRecorder);
  for (let round = 0; round < rounds; round++) {
    const order: ["few" | "many", string, number][] = [["few", few, fewCues], ["many", many, manyCues]];
    if (round % 2 === 1) order.reverse();
    for (const [which, path, cues] of order) await measure(path, cues, figures[which]);
  }
  const stamps = await app.exec<number>("return window.__frames.stamps();");
  console.log(
    `${cpus().length} processors, load average ${loadavg().map((l) => l.toFixed(2)).join(" ")}; ${rounds} round(s); the shared-memory renderer; ${stamps > 0 ? "event time stamps" : "handler times"} as each keystroke's start`,
  );
  const line = (what: string, values: number[]) => `${what}: median ${quantile(values, 0.5).toFixed(1)} ms, p95 ${quantile(values, 0.95).toFixed(1)} ms (${values.length})`;
  const { few: a, many: b } = figures;
  const openRatio = quantile(b.open, 0.5) / quantile(a.open, 0.5);
  const keyRatio = quantile(b.keys, 0.95) / quantile(a.keys, 0.95);
  console.log(`${line(`open to usable, ${manyCues} cues`, b.open)}; anchor ${line(`${fewCues} cues`, a.open)}; median ratio ${openRatio.toFixed(2)} (goal ≤ 1.5)`);
  console.log(`each open, in the order measured (ms): ${manyCues} cues ${b.open.map((ms) => ms.toFixed(0)).join(", ")}; ${fewCues} cues ${a.open.map((ms) => ms.toFixed(0)).join(", ")}`);
  console.log(`${line(`keystroke to painted frame, ${manyCues} cues`, b.keys)}; anchor ${line(`${fewCues} cues`, a.keys)}; p95 ratio ${keyRatio.toFixed(2)} (goal ≤ 1.5)`);
  console.log(`cue editor bench: worst ratio ${Math.max(openRatio, keyRatio).toFixed(2)} (goal ≤ 1.5)`);
} finally {
  await app.stop();
}
