// Recording in the real program from WebKit's mock camera and microphone: the
// Create screen's recorder, its countdown, the file it leaves in the library,
// and the repair of a file whose recording the program never finished.
import { spawnSync } from "node:child_process";
import { existsSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { App, appProcesses, until, untilStorageOnDisk } from "./driver";

const ffmpeg = join(import.meta.dirname, "../../build/bin/velmora-ffmpeg");
const mockEnv = { VELMORA_MOCK_CAPTURE: "1" };
let app: App | undefined;

afterEach(async () => {
  await app?.stop();
  app = undefined;
});

const libraryOf = (home: string) => join(home, "data/com.nordquill.velmora/library");

async function startWith(settings: Record<string, unknown>, home?: string): Promise<App> {
  const started = await App.start({ env: mockEnv, home });
  await until("main", () => started.invoke<boolean>("plugin:window|is_visible", { label: "main" }), 20000);
  // The old page is marked, so the wait can't take it for the reloaded one; the page going away
  // may still write its own settings, so the new page's are checked and the write made again.
  for (let attempt = 0; attempt < 3; attempt++) {
    await started.run(`window.__beforeReload = true; localStorage.setItem("app.settings", JSON.stringify(args[0]));`, settings);
    await started.reload();
    await until("the page after reload", () => started.exec<boolean>("return !window.__beforeReload && !!window.__VELMORA_IPC__ && document.readyState === 'complete'"), 20000);
    const kept = await started.exec<boolean>(
      `const stored = JSON.parse(localStorage.getItem("app.settings") || "{}");
       return Object.entries(arguments[0]).every(([k, v]) => JSON.stringify(stored[k]) === JSON.stringify(v));`,
      settings,
    );
    if (kept) return started;
  }
  throw new Error("the settings didn't survive the reload");
}

/** Finds an element through the shadow roots, from the page's root component down. */
const deepFind = `
  window.__deep = (selector) => {
    const walk = (root) => {
      const hit = root.querySelector(selector);
      if (hit) return hit;
      for (const el of root.querySelectorAll("*")) if (el.shadowRoot) { const found = walk(el.shadowRoot); if (found) return found; }
      return null;
    };
    return walk(document);
  };`;

/** Collects the bridge messages the main page sends to the prompter window, with their times. */
const watchBridge = `
  ${deepFind}
  window.__heard = [];
  for (const name of ["recording-status", "countdown"]) {
    ipc.addListener("bridge:" + name, (event) => window.__heard.push([name, event.payload.payload, JSON.parse(localStorage.getItem("recordings.pending") || "[]").length]));
    await ipc.invoke("plugin:event|listen", { event: "bridge:" + name });
  }`;

function probe(file: string): { duration: number; streams: string } {
  const run = spawnSync(ffmpeg, ["-hide_banner", "-i", file], { encoding: "utf8" });
  const duration = /Duration: (\d+):(\d+):([\d.]+)/.exec(run.stderr);
  return { duration: duration ? Number(duration[1]) * 3600 + Number(duration[2]) * 60 + Number(duration[3]) : NaN, streams: run.stderr };
}

/** The video frames a (possibly still growing) file holds so far. */
function videoFrames(file: string): number {
  const run = spawnSync(ffmpeg, ["-hide_banner", "-nostdin", "-i", file, "-map", "0:v:0", "-c", "copy", "-f", "null", "-"], { encoding: "utf8" });
  return Number([...run.stderr.matchAll(/frame=\s*(\d+)/g)].at(-1)?.[1] ?? 0);
}

/** Decodes from a point near the end: a seekable file answers without reading it whole. */
function seeksTo(file: string, seconds: number): boolean {
  const run = spawnSync(ffmpeg, ["-hide_banner", "-v", "error", "-ss", String(seconds), "-i", file, "-frames:v", "1", "-f", "null", "-"], { encoding: "utf8" });
  return run.status === 0 && run.stderr.trim() === "";
}

// The webview encodes in software on the page's thread: on a busy machine a recording's start and stop take long.
describe("recording from the Create screen", { timeout: 180_000 }, () => {
  it("records the camera after a 3-second countdown, tells the prompter only once it records, and leaves a finished WebM", async () => {
    app = await startWith({ recordSource: "camera", countdownSeconds: 3, cameraResolution: "480p" });
    await app.run(watchBridge);
    await until("the camera preview", () => app!.exec<boolean>(`${deepFind} const v = window.__deep("velmora-camera-recorder")?.shadowRoot?.querySelector("video.camera"); return !!v && v.videoWidth > 0;`), 20000);
    await app.exec(`${deepFind} window.__deep("velmora-camera-recorder").shadowRoot.querySelector("sl-button.record").click();`);
    await until("recording", () => app!.exec<boolean>(`return window.__heard.some(([n, p]) => n === "recording-status" && p === true)`), 15000);
    const heard = await app.exec<[string, unknown, number][]>("return window.__heard");
    const countdown = heard.filter(([n]) => n === "countdown").map(([, p]) => p);
    expect(countdown).toEqual(expect.arrayContaining([3, 2, 1, 0]));
    const on = heard.findIndex(([n, p]) => n === "recording-status" && p === true);
    // The countdown ran out before, and the file was already open (listed as pending) when the flag came.
    expect(heard.findIndex(([n, p]) => n === "countdown" && p === 0)).toBeLessThan(on);
    expect(heard[on]![2]).toBe(1);

    await new Promise((r) => setTimeout(r, 4000));
    await app.exec(`${deepFind} window.__deep("velmora-camera-recorder").shadowRoot.querySelector("sl-button.stop").click();`);
    const videos = join(libraryOf(app.home), "Recordings/Video");
    const file = await until("the finished file", async () => {
      const pending = await app!.exec<string | null>(`return localStorage.getItem("recordings.pending")`);
      const files = existsSync(videos) ? readdirSync(videos).filter((name) => name.endsWith(".webm")) : [];
      return pending === null && files.length === 1 ? join(videos, files[0]!) : undefined;
    }, 20000);
    expect(file).toMatch(/Recording \d{4}-\d\d-\d\d \d\d-\d\d-\d\d\.webm$/);
    const { duration, streams } = probe(file);
    expect(streams).toMatch(/Video: vp8/);
    expect(streams, `${statSync(file).size} bytes`).toMatch(/Audio: opus/);
    expect(duration).toBeGreaterThan(3);
    // Stopping waits for the encoder, which lags on a loaded machine; the file never runs on for long.
    expect(duration).toBeLessThan(30);
    expect(seeksTo(file, duration - 1)).toBe(true);
    const notice = await until("the saved notice", () =>
      app!.exec<string | null>(`return [...document.querySelectorAll("sl-alert")].map((a) => a.textContent).find((t) => t.includes("Saved to")) ?? null`),
    );
    expect(notice).toMatch(/Saved to Video › Recording /);
    expect((await app.exec<unknown[]>(`return window.__heard.at(-1)`)).slice(0, 2)).toEqual(["recording-status", false]);
  });

  it("records the microphone alone as Opus under Recordings/Audio", async () => {
    app = await startWith({ recordSource: "audio", countdownSeconds: 0 });
    await until("the recorder", () => app!.exec<boolean>(`${deepFind} return !!window.__deep("velmora-camera-recorder")?.shadowRoot?.querySelector("sl-button.record")`), 20000);
    await app.exec(`${deepFind} window.__deep("velmora-camera-recorder").shadowRoot.querySelector("sl-button.record").click();`);
    await until("recording", () => app!.exec<boolean>(`${deepFind} return !!window.__deep("velmora-camera-recorder").shadowRoot.querySelector("sl-button.stop")`), 15000);
    await new Promise((r) => setTimeout(r, 2500));
    await app.exec(`${deepFind} window.__deep("velmora-camera-recorder").shadowRoot.querySelector("sl-button.stop").click();`);
    const audio = join(libraryOf(app.home), "Recordings/Audio");
    const file = await until("the audio file", async () => {
      // The list first: the file is unlisted only after its finished copy holds its name, so a
      // folder read after an empty list never catches the swap half done.
      const pending = await app!.exec<string | null>(`return localStorage.getItem("recordings.pending")`);
      const files = existsSync(audio) ? readdirSync(audio).filter((name) => name.endsWith(".webm")) : [];
      return pending === null && files.length === 1 ? join(audio, files[0]!) : undefined;
    }, 20000);
    expect(file).toMatch(/Audio \d{4}-\d\d-\d\d \d\d-\d\d-\d\d\.webm$/);
    const { duration, streams } = probe(file);
    expect(streams, `${statSync(file).size} bytes`).toMatch(/Audio: opus/);
    expect(streams).not.toMatch(/Video:/);
    expect(duration).toBeGreaterThan(1.5);
  });

  it("repairs at the next start a recording the program was killed in", async () => {
    app = await startWith({ recordSource: "camera", countdownSeconds: 0, cameraResolution: "480p" });
    const home = app.home;
    await until("the camera preview", () => app!.exec<boolean>(`${deepFind} const v = window.__deep("velmora-camera-recorder")?.shadowRoot?.querySelector("video.camera"); return !!v && v.videoWidth > 0;`), 20000);
    await app.exec(`${deepFind} window.__deep("velmora-camera-recorder").shadowRoot.querySelector("sl-button.record").click();`);
    await until("recording", () => app!.exec<boolean>(`${deepFind} return !!window.__deep("velmora-camera-recorder").shadowRoot.querySelector("sl-button.stop")`), 15000);
    const pending = await app.exec<string>(`return localStorage.getItem("recordings.pending")`);
    const [path] = JSON.parse(pending) as string[];
    const file = join(libraryOf(home), path!);
    // Some seconds of recording on disk, then the kill.
    // A second of picture on disk (a busy page encodes the sound well ahead of the picture).
    await until("recorded frames on disk", async () => existsSync(file) && statSync(file).size > 20_000 && videoFrames(file) >= 30, 60000, 500);
    // WebKit writes web storage to disk on a timer of its own; the pending entry must be there
    // for the next start to know of the recording.
    await untilStorageOnDisk(app, { "recordings.pending": pending });
    for (const pid of appProcesses(app.exitFile)) process.kill(pid, "SIGKILL");
    await app.stop();
    // The killed recording has no index, so a seek near its end has nothing to find.
    app = await App.start({ env: mockEnv, home });
    await until("the repair", async () => {
      const left = await app!.exec<string | null>(`return localStorage.getItem("recordings.pending")`).catch(() => "?");
      return left === null;
    }, 30000);
    const { duration } = probe(file);
    expect(duration, probe(file).streams).toBeGreaterThan(0.5);
    expect(seeksTo(file, duration / 2), `${probe(file).streams}\n${pending}`).toBe(true);
  });
});
