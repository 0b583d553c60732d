// A take in the real program: the screen recorded by the native recorder and the mock camera by
// the page, kept as a hidden pair while recording, the camera running on about 2 s after the
// screen stops; then the take chooser: a cancelled job keeps the take, the Tall group, the
// question before leaving, and one combined video saved with the take's files in the trash. A
// program killed with the chooser open shows the take's files at its next start.
import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, renameSync, statSync } from "node:fs";
import { dirname, join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { App, appProcesses, deepFindScript, root, until, velmoraBin } from "./driver";
import { mainWindow, windowPicture } from "./support/on-screen";
import { SoundServer } from "./support/sound-server";

const ffmpeg = join(dirname(velmoraBin), "velmora-ffmpeg");

function duration(file: string, quiet = false): number {
  const run = spawnSync(ffmpeg, ["-hide_banner", "-i", file], { encoding: "utf8" });
  const d = /Duration: (\d+):(\d+):([\d.]+)/.exec(run.stderr);
  if (!d && !quiet) console.log(file, run.stderr);
  return d ? Number(d[1]) * 3600 + Number(d[2]) * 60 + Number(d[3]) : NaN;
}

// Answers the screen picker with Enter (its first row, the display) whenever it shows, until the
// test ends it: it must outlast the test's wait for the pick, however slowly the picker comes.
function answerPicker(): ChildProcess {
  const find = "xdotool search --onlyvisible --name 'Choose what to record'";
  return spawn("sh", ["-c", `while :; do w=$(${find} 2>/dev/null | tail -1); [ -n "$w" ] && timeout 10 xdotool windowactivate --sync $w 2>/dev/null && xdotool key Return && sleep 1; sleep 0.1; done`], { stdio: "ignore" });
}

const recorder = `
  const walk = (root) => {
    const hit = root.querySelector("velmora-screen-recorder");
    if (hit) return hit;
    for (const el of root.querySelectorAll("*")) if (el.shadowRoot) { const found = walk(el.shadowRoot); if (found) return found; }
    return null;
  };
  const recorder = walk(document);
  const chooser = recorder && recorder.shadowRoot.querySelector("velmora-take-chooser");
  const shown = (el) => { if (!el) return null; const r = el.getBoundingClientRect(); return r.width > 0 && r.height > 0 ? { width: Math.round(r.width), height: Math.round(r.height), text: el.innerText ?? el.textContent } : null; };`;

// Notes each time a screen recorder is made or removed, and each settings record another page
// writes, so that a recorder found idle where a chooser was can say what replaced it.
const traceRecorders = `
  window.__recorderTrace = [];
  const note = (...what) => window.__recorderTrace.push([Math.round(performance.now()), ...what]);
  const proto = customElements.get("velmora-screen-recorder").prototype;
  const connected = proto.connectedCallback, disconnected = proto.disconnectedCallback;
  proto.connectedCallback = function () { note("made", this.hasAttribute("include-camera"), new Error().stack.split("\\n").slice(1, 12).join(" | ")); return connected.call(this); };
  proto.disconnectedCallback = function () { note("removed", !!this.waiting, new Error().stack.split("\\n").slice(1, 12).join(" | ")); return disconnected.call(this); };
  window.addEventListener("storage", (event) => note("storage", event.key, (event.newValue ?? "").slice(0, 300)));
  return 1;`;
const recorderTrace = (app: App) => app.exec<string>(`return JSON.stringify(window.__recorderTrace ?? "the page was loaded again")`);

/** What the main window shows, saved to look at. */
async function picture(name: string): Promise<void> {
  windowPicture(await mainWindow(), `take-${name}`);
}

const videosOf = (app: App) => join(app.home, "data/com.nordquill.velmora/library/Recordings/Video");
const settingsOf = (app: App) => app.exec<Record<string, unknown>>(`return JSON.parse(localStorage.getItem("app.settings") || "{}")`);

/** Picks the display, records for a few seconds and stops; answers the take's base name once the chooser shows. */
async function recordTake(app: App): Promise<string> {
  const videos = videosOf(app);
  const before = existsSync(videos) ? readdirSync(videos) : [];
  await until("the screen recorder", () => app.exec<boolean>(`${recorder} return !!recorder?.shadowRoot?.querySelector("sl-button.record")`), 30000, 250);
  const picker = answerPicker();
  try {
    // Asking before the recorder knows its source does nothing, as a click would: ask again while
    // it is idle without a pick.
    await until("the pick", () => app.exec<boolean>(`${recorder}
      if (recorder.selection) return true;
      if (!recorder.status) void recorder.choose("display");
      return false;`), 60000, 500).catch(async (error: unknown) => {
      // What was on the display when the picker went unanswered.
      const windows = spawnSync("sh", ["-c", "for w in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do xdotool getwindowname $w; done"], { encoding: "utf8" }).stdout.trim().split("\n");
      await picture("failed-pick");
      throw new Error(`${String(error)}; visible windows: ${JSON.stringify(windows)}`);
    });
  } finally {
    picker.kill();
  }
  if (!(await app.exec<boolean>(`${recorder} const button = recorder.shadowRoot.querySelector("sl-button.record"); button?.click(); return !!button;`))) {
    await picture("no-record-button");
    throw new Error(`no record button after the pick; the recorders: ${await recorderTrace(app)}`);
  }
  const hidden = await until("the hidden pair", async () => {
    const names = readdirSync(videos).filter((n) => n.startsWith(".Take ") && !before.includes(n));
    return names.some((n) => n.endsWith(" - Screen.mp4")) && names.some((n) => n.endsWith(" - Camera.webm")) ? names : undefined;
  }, 60000, 250);
  await until("the stop button", () => app.exec<boolean>(`${recorder} return !!recorder.shadowRoot.querySelector("sl-button.stop")`), 60000, 250);
  await new Promise((r) => setTimeout(r, 4000));
  await app.exec(`${recorder} recorder.shadowRoot.querySelector("sl-button.stop").click(); return 1;`);
  await until("the take chooser on screen", () => app.exec<unknown>(`${recorder} return shown(chooser?.shadowRoot?.querySelector("sl-button.save"))`), 120000, 250);
  return hidden.find((n) => n.endsWith(" - Screen.mp4"))!.slice(1, -" - Screen.mp4".length);
}

describe("a take of the screen and the camera", { timeout: 300_000 }, () => {
  let sound: SoundServer;
  let app: App;

  beforeAll(async () => {
    // Each stage is said with its time, so a set-up that runs out of time shows where it stood.
    const t0 = Date.now();
    const stage = (what: string) => console.log(`take-recording set-up: ${what} at ${((Date.now() - t0) / 1000).toFixed(1)} s`);
    sound = await SoundServer.start();
    stage("sound server up");
    app = await App.start({ env: { ...sound.env, VELMORA_MOCK_CAPTURE: "1" } });
    stage("program started");
    await until("main", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }), 20000);
    stage("main window shown");
    // The page going away may still write its own settings: write them again until they hold.
    for (let attempt = 0; attempt < 3; attempt++) {
      await app.exec(`window.__beforeReload = true; localStorage.setItem("app.settings", JSON.stringify(arguments[0])); return 1;`, { recordSource: "both", countdownSeconds: 0 });
      await app.reload();
      await until("the page after reload", () => app.exec<boolean>("return !window.__beforeReload && !!window.__VELMORA_IPC__ && document.readyState === 'complete'"), 20000);
      stage(`page reloaded (attempt ${attempt + 1})`);
      if (await app.exec<boolean>(`return JSON.parse(localStorage.getItem("app.settings") || "{}").recordSource === "both"`)) break;
    }
    await until("the screen recorder's code", () => app.exec<boolean>(`return !!customElements.get("velmora-screen-recorder")`), 30000, 100);
    await app.exec(traceRecorders);
  });

  afterAll(async () => {
    await app?.stop();
    sound?.stop();
  });

  it("keeps the pair hidden while recording, runs the camera on after the screen and opens the chooser", async () => {
    const videos = videosOf(app);
    const base = await recordTake(app);
    // Until the take is decided its files stay hidden and listed for the next start.
    expect(readdirSync(videos).filter((n) => !n.startsWith("."))).toEqual([]);
    expect(await app.exec<string | null>(`return localStorage.getItem("takes.pending")`)).toContain(`.${base} - Screen`);
    const screen = join(videos, `.${base} - Screen.mp4`);
    const camera = join(videos, `.${base} - Camera.webm`);
    expect(duration(screen)).toBeGreaterThan(2);
    // Under load the camera's last bytes reach the disk a few seconds after its recorder said it
    // had stopped (the native writer's queue); the file is whole once they are there.
    await until("the camera file whole", async () => duration(camera, true) > 2, 30000, 500);
    // The camera's file was finished about 2 s after the screen's.
    const later = statSync(camera).mtimeMs - statSync(screen).mtimeMs;
    expect(later).toBeGreaterThan(1500);
    expect(later).toBeLessThan(60000);
    // The chooser has taken the controls' place.
    if (await app.exec<boolean>(`${recorder} return !!recorder.shadowRoot.querySelector("sl-button.record")`)) {
      await picture("chooser-gone");
      expect.fail(`the record button came back with the take undecided; the recorders: ${await recorderTrace(app)}`);
    }

    // The preview plays the screen's file, at a real size on screen.
    const preview = await until("the preview's picture", () => app.exec<{ width: number; height: number; videoWidth: number } | false>(`${recorder}
      const video = chooser.shadowRoot.querySelector("video.screen");
      const box = shown(video);
      if (!video || video.readyState < 2 || video.videoWidth === 0 || !box) return false;
      return { width: box.width, height: box.height, videoWidth: video.videoWidth };`), 60000, 250);
    expect(preview.width).toBeGreaterThan(300);
    // Saving needs no scrolling in a 1280 × 800 window.
    expect(await app.exec<boolean>(`${recorder} const r = chooser.shadowRoot.querySelector("sl-button.save").getBoundingClientRect(); return r.height > 0 && r.bottom <= window.innerHeight;`)).toBe(true);
    await picture("chooser");
    // A cancelled job keeps the take and says nothing.
    await app.exec(`${recorder} chooser.shadowRoot.querySelector(".group-corner").click(); return 1;`);
    await app.exec(`${recorder} chooser.shadowRoot.querySelector("sl-button.save").click(); return 1;`);
    await until("the job", () => app.exec<unknown>(`${recorder} return shown(chooser.shadowRoot.querySelector(".job"))`), 20000, 20);
    const job = await app.exec<{ text: string }>(`${recorder} return shown(chooser.shadowRoot.querySelector(".job"))`);
    expect(job.text).toContain("Making the video…");
    await app.exec(`${recorder} chooser.shadowRoot.querySelector("sl-button.cancel-job").click(); return 1;`);
    await until("the job gone", () => app.exec<boolean>(`${recorder} return !chooser.shadowRoot.querySelector(".job") && !!shown(chooser.shadowRoot.querySelector("sl-button.save"))`), 30000, 100);
    expect((await app.exec<{ text: string } | null>(`${recorder} return shown(chooser.shadowRoot.querySelector(".error"))`))?.text ?? null, "the chooser's error").toBe(null);
    expect(readdirSync(videos).sort()).toEqual([`.${base} - Camera.webm`, `.${base} - Screen.mp4`]);

    // The Tall group: one video, the last tall layout, the camera size off.
    await app.exec(`${recorder} chooser.shadowRoot.querySelector(".group-tall").click(); return 1;`);
    const tall = await until("the tall layout", () => app.exec<{ pressed: string; sizes: boolean[]; save: string; help: string } | false>(`${recorder}
      const pressed = chooser.shadowRoot.querySelector(".layouts button[aria-pressed=true]");
      if (!pressed) return false;
      return { pressed: pressed.dataset.layout, sizes: [...chooser.shadowRoot.querySelectorAll("sl-radio-button")].map((b) => b.disabled),
        save: chooser.shadowRoot.querySelector("sl-button.save").innerText.trim(), help: chooser.shadowRoot.querySelector("sl-radio-group").helpText };`), 5000, 50);
    await picture("tall");
    expect(tall).toEqual({ pressed: "stack-above", sizes: [true, true, true], save: "Save video", help: "In a tall video, the camera fills the space the screen leaves" });

    // Leaving the Create screen asks first; closing the question stays.
    const question = await leaveQuestion(app);
    await picture("leave-question");
    expect(question).toEqual({ label: "Save this recording first?", buttons: ["Discard", "Keep two files", "Save as one video"] });
    await app.exec(`document.querySelector("sl-dialog.velmora-stop-guard").hide(); return 1;`);
    await until("the question gone", () => app.exec<boolean>(`return !document.querySelector("sl-dialog.velmora-stop-guard")`), 10000, 100);
    expect(await app.exec<unknown>(`${recorder} return shown(chooser?.shadowRoot?.querySelector("sl-button.save"))`)).not.toBe(null);

    // Side by side, saved as one video.
    await app.exec(`${recorder} chooser.shadowRoot.querySelector(".group-beside").click(); return 1;`);
    await app.exec(`${recorder} chooser.shadowRoot.querySelector("sl-button.save").click(); return 1;`);
    const saved = await until("one video", async () => {
      const names = readdirSync(videos).filter((n) => !n.startsWith("."));
      return names.length === 1 && !(await app.exec<boolean>(`${recorder} return !!chooser`)) ? names : undefined;
    }, 180000, 500);
    expect(saved).toEqual([`${base}.mp4`]);
    expect(readdirSync(videos).filter((n) => n.includes(" - "))).toEqual([]);
    const probe = spawnSync(ffmpeg, ["-hide_banner", "-i", join(videos, `${base}.mp4`)], { encoding: "utf8" }).stderr;
    expect(probe).toMatch(/Video: h264/);
    expect(trashedNames(app).sort()).toEqual([`${base} - Camera.webm`, `${base} - Screen.mp4`]);
    const settings = await settingsOf(app);
    expect([settings.takeKeep, settings.takeLayout, settings.takeCameraSize]).toEqual(["combined", "beside-br", "medium"]);
    expect(await app.exec<string | null>(`return localStorage.getItem("takes.pending")`)).toBe(null);
    // The recorder is back.
    await until("the record button", () => app.exec<unknown>(`${recorder} return shown(recorder.shadowRoot.querySelector("sl-button.record"))`), 30000, 250);
  });

  it("shows a take's files at the next start when the program was killed with the chooser open", async () => {
    const videos = videosOf(app);
    const base = await recordTake(app);
    // A name that had gained a number.
    renameSync(join(videos, `.${base} - Camera.webm`), join(videos, `.${base} - Camera (3).webm`));
    for (const pid of appProcesses(app.exitFile)) process.kill(pid, "SIGKILL");
    await app.stop();
    app = await App.start({ env: { ...sound.env, VELMORA_MOCK_CAPTURE: "1" }, home: app.home });
    await until("both files shown", async () => {
      const names = readdirSync(videos).filter((n) => n.startsWith(base) && n.includes(" - "));
      return names.length === 2 ? names : undefined;
    }, 60000, 500);
    // Shown under the names they had, the number included.
    expect(readdirSync(videos).filter((n) => n.startsWith(base) && n.includes(" - ")).sort()).toEqual([`${base} - Camera (3).webm`, `${base} - Screen.mp4`]);
    expect(readdirSync(videos).filter((n) => n.startsWith("."))).toEqual([]);
  });
});

/** The leave question's title and buttons, once leaving the Create screen was asked for. */
async function leaveQuestion(app: App): Promise<{ label: string; buttons: string[] }> {
  await app.exec(`${deepFindScript}
    const nav = window.deepFind('nav[aria-label="Screens"]');
    [...nav.querySelectorAll("button")].find((x) => x.textContent.trim() === "Publish").click();
    return 1;`);
  return until("the question", () => app.exec<{ label: string; buttons: string[] } | false>(`
    const dialog = document.querySelector("sl-dialog.velmora-stop-guard");
    if (!dialog || !dialog.open) return false;
    const r = dialog.shadowRoot.querySelector("[part=panel]").getBoundingClientRect();
    if (r.width === 0) return false;
    return { label: dialog.label, buttons: [...dialog.querySelectorAll("sl-button")].map((b) => b.innerText.trim()) };`), 10000, 100);
}

function trashedNames(app: App): string[] {
  const trash = join(app.home, "data/com.nordquill.velmora/library/Trash");
  const names: string[] = [];
  for (const id of existsSync(trash) ? readdirSync(trash) : []) {
    const item = join(trash, id, "item");
    if (existsSync(item)) names.push(...readdirSync(item));
  }
  return names;
}
