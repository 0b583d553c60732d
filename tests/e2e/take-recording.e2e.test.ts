// A take in the real program: the screen recorded by the native recorder and the mock camera by
// the page, kept as a hidden pair while recording, the camera running on about 2 s after the
// screen stops, and both files shown in the library once the take is saved.
import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { existsSync, readdirSync, statSync } from "node:fs";
import { dirname, join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { App, until, velmoraBin } from "./driver";
import { SoundServer } from "./support/sound-server";

const ffmpeg = join(dirname(velmoraBin), "velmora-ffmpeg");

function duration(file: string): number {
  const run = spawnSync(ffmpeg, ["-hide_banner", "-i", file], { encoding: "utf8" });
  const d = /Duration: (\d+):(\d+):([\d.]+)/.exec(run.stderr);
  return d ? Number(d[1]) * 3600 + Number(d[2]) * 60 + Number(d[3]) : NaN;
}

// Answers the screen picker with Enter (its first row, the display) once it shows.
function answerPicker(): ChildProcess {
  const find = "xdotool search --onlyvisible --name 'Choose what to record'";
  return spawn("sh", ["-c", `for i in $(seq 600); do w=$(${find} 2>/dev/null | tail -1); [ -n "$w" ] && timeout 2 xdotool windowactivate --sync $w 2>/dev/null && xdotool key Return && sleep 1; sleep 0.1; done`], { stdio: "ignore" });
}

const recorder = `
  const walk = (root) => {
    const hit = root.querySelector("velmora-screen-recorder");
    if (hit) return hit;
    for (const el of root.querySelectorAll("*")) if (el.shadowRoot) { const found = walk(el.shadowRoot); if (found) return found; }
    return null;
  };
  const recorder = walk(document);`;

describe("a take of the screen and the camera", { timeout: 300_000 }, () => {
  let sound: SoundServer;
  let app: App;

  beforeAll(async () => {
    sound = await SoundServer.start();
    app = await App.start({ env: { ...sound.env, VELMORA_MOCK_CAPTURE: "1" } });
    await until("main", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }), 20000);
    // The page going away may still write its own settings: write them again until they hold.
    for (let attempt = 0; attempt < 3; attempt++) {
      await app.run(`window.__beforeReload = true; localStorage.setItem("app.settings", JSON.stringify(args[0])); setTimeout(() => location.reload(), 0);`, { recordSource: "both", countdownSeconds: 0 }).catch(() => undefined);
      await until("the page after reload", () => app.exec<boolean>("return !window.__beforeReload && !!window.__VELMORA_IPC__ && document.readyState === 'complete'"), 20000);
      if (await app.exec<boolean>(`return JSON.parse(localStorage.getItem("app.settings") || "{}").recordSource === "both"`)) break;
    }
  });

  afterAll(async () => {
    await app?.stop();
    sound?.stop();
  });

  it("keeps the pair hidden while recording, runs the camera on after the screen and shows both when saved", async () => {
    await until("the screen recorder", () => app.exec<boolean>(`${recorder} return !!recorder?.shadowRoot?.querySelector("sl-button.record")`), 30000, 250);
    const picker = answerPicker();
    await app.exec(`${recorder} void recorder.choose("display"); return 1;`);
    await until("the pick", () => app.exec<boolean>(`${recorder} return !!recorder.selection`), 60000, 250);
    picker.kill();

    await app.exec(`${recorder} recorder.shadowRoot.querySelector("sl-button.record").click(); return 1;`);
    const videos = join(app.home, "data/com.nordquill.velmora/library/Recordings/Video");
    const hidden = await until("the hidden pair", async () => {
      const names = existsSync(videos) ? readdirSync(videos).filter((n) => n.startsWith(".Take ")) : [];
      return names.some((n) => n.endsWith(" - Screen.mp4")) && names.some((n) => n.endsWith(" - Camera.webm")) ? names : undefined;
    }, 60000, 250);
    expect(readdirSync(videos).filter((n) => !n.startsWith("."))).toEqual([]);
    await until("the stop button", () => app.exec<boolean>(`${recorder} return !!recorder.shadowRoot.querySelector("sl-button.stop")`), 60000, 250);
    await new Promise((r) => setTimeout(r, 5000));
    await app.exec(`${recorder} recorder.shadowRoot.querySelector("sl-button.stop").click(); return 1;`);

    const shown = await until("both files shown", async () => {
      const names = readdirSync(videos).filter((n) => !n.startsWith("."));
      const pending = await app.exec<string | null>(`return localStorage.getItem("takes.pending")`);
      return names.length === 2 && pending === null ? names.sort() : undefined;
    }, 120000, 500);
    const base = hidden.find((n) => n.endsWith(" - Screen.mp4"))!.slice(1, -" - Screen.mp4".length);
    expect(shown).toEqual([`${base} - Camera.webm`, `${base} - Screen.mp4`]);
    expect(readdirSync(videos).filter((n) => n.startsWith("."))).toEqual([]);

    const screen = join(videos, `${base} - Screen.mp4`);
    const camera = join(videos, `${base} - Camera.webm`);
    expect(duration(screen)).toBeGreaterThan(3);
    expect(duration(camera)).toBeGreaterThan(3);
    // The camera's file was finished about 2 s after the screen's.
    const later = statSync(camera).mtimeMs - statSync(screen).mtimeMs;
    expect(later).toBeGreaterThan(1500);
    expect(later).toBeLessThan(60000);
  });
});
