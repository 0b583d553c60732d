// Going live from the Create screen as a person does it, in the real program with WebKit's mock
// camera, a private sound server, gnome-keyring and a local nginx RTMP server: the destination set
// up in the Go-live dialog (its key kept in the keyring, never in web storage), "Go live and record", the status
// through a dropped and refused connection and back, and the recording and the stream it leaves.
import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { existsSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { RtmpServer } from "../servers/rtmp-server";
import { App, until } from "./driver";
import { SessionBus } from "./shell-keyring";
import { Screen } from "./support/on-screen";
import { SoundServer } from "./support/sound-server";

const ffmpeg = join(import.meta.dirname, "../../build/bin/velmora-ffmpeg");
const key = "e2e-live-key";
let app: App | undefined;
let bus: SessionBus | undefined;
let nginx: RtmpServer | undefined;
let sound: SoundServer | undefined;

beforeAll(async () => {
  bus = await SessionBus.start(true);
  nginx = await RtmpServer.start();
  sound = await SoundServer.start();
  app = await App.start({ env: { ...sound.env, VELMORA_MOCK_CAPTURE: "1", DBUS_SESSION_BUS_ADDRESS: bus.address } });
  await until("main", () => app!.invoke<boolean>("plugin:window|is_visible", { label: "main" }), 60_000);
  await app.useWindow("main", 60_000);
}, 120_000);

afterEach(async (context) => {
  if (context.task.result?.state === "fail" && app) (await Screen.of(app, "go-live")).picture(`failed-${context.task.name.split(" ").slice(0, 3).join("-")}`);
});

afterAll(async () => {
  await app?.stop();
  nginx?.stop();
  sound?.stop();
  bus?.stop();
});

const libraryVideo = (home: string) => join(home, "data/com.nordquill.velmora/library/Recordings/Video");

/** What a dialog field holds now. */
function fieldValue(a: App, field: string): Promise<string> {
  return a.exec<string>(
    `const find = (root) => { const hit = root.querySelector(arguments[0]); if (hit) return hit; for (const el of root.querySelectorAll("*")) if (el.shadowRoot) { const f = find(el.shadowRoot); if (f) return f; } return null; };
     return find(document)?.value ?? "";`,
    field,
  );
}

/**
 * Types into a dialog field as a person does, and types it again when a loaded machine dropped
 * keys (the field is cleared first, as a person would select what is there and retype it).
 */
async function fill(screen: Screen, what: string, field: string, text: string): Promise<void> {
  for (let attempt = 1; ; attempt++) {
    await screen.click(what, `velmora-go-live-dialog >>> ${field} >>> input`);
    screen.key("ctrl+a", "BackSpace");
    spawnSync("xdotool", ["type", "--delay", "80", "--", text]);
    const ok = await until(`${what} to hold the text`, async () => (await fieldValue(screen.app, field)) === text, 5000, 100).catch(() => false);
    if (ok || attempt >= 3) break;
  }
  expect(await fieldValue(screen.app, field)).toBe(text);
}

/** The live status lines the recorder shows now, one a line (they sit in the status element's shadow root). */
async function statusText(screen: Screen, recorder = "velmora-camera-recorder"): Promise<string> {
  return screen.app.exec<string>(
    `const find = (root) => { const hit = root.querySelector(arguments[0]); if (hit) return hit; for (const el of root.querySelectorAll("*")) if (el.shadowRoot) { const f = find(el.shadowRoot); if (f) return f; } return null; };
     const status = find(document)?.shadowRoot?.querySelector("velmora-live-status");
     return status?.shadowRoot ? [...status.shadowRoot.querySelectorAll("p")].map((p) => p.innerText.trim()).filter(Boolean).join("\\n") : "";`,
    recorder,
  );
}

// Answers the screen picker with Enter (its first row, the display) once it shows.
function answerPicker(): ChildProcess {
  const find = "xdotool search --onlyvisible --name 'Choose what to record'";
  return spawn("sh", ["-c", `for i in $(seq 600); do w=$(${find} 2>/dev/null | tail -1); [ -n "$w" ] && timeout 2 xdotool windowactivate --sync $w 2>/dev/null && xdotool key Return && sleep 1; sleep 0.1; done`], { stdio: "ignore" });
}

/** A box of one picture (given in fractions of its size) as 8 × 8 cells of mean colour, r g b each. */
function cells(file: string, box: { x: number; y: number; width: number; height: number }, seek?: number): number[] {
  const crop = `crop=iw*${box.width}:ih*${box.height}:iw*${box.x}:ih*${box.y},scale=8:8:flags=area`;
  const out = spawnSync(ffmpeg, ["-hide_banner", "-v", "error", ...(seek !== undefined ? ["-sseof", String(-seek)] : []), "-i", file, "-vf", crop, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"]);
  return [...out.stdout];
}

describe("going live from the Create screen", { timeout: 240_000 }, () => {
  it("sets up a destination in the Go-live dialog, keeps its key in the keyring, and names it on the live button", async () => {
    const a = app!;
    const screen = await Screen.of(a, "go-live");
    const server = `rtmp://127.0.0.1:${nginx!.port}/live`;

    // The Go-live button beside the recorder opens the dialog on its picker for a new user.
    await screen.clickFor("Go live on…", "velmora-create-live >>> sl-button.go-live", "Go live on", { selector: "velmora-go-live-dialog >>> .picker", text: "Where to go live" }, 6);
    screen.picture("1-picker");
    await screen.clickFor("Another service", "velmora-go-live-dialog >>> sl-button.preset", "Another service", { selector: "velmora-go-live-dialog >>> .setup", text: "Go live on Another service" });

    await fill(screen, "the server field", "sl-input.server", server);
    await fill(screen, "the key field", "sl-input.key", key);
    const keyType = await a.exec<string>(
      `const find = (root) => { const hit = root.querySelector("sl-input.key"); if (hit) return hit; for (const el of root.querySelectorAll("*")) if (el.shadowRoot) { const f = find(el.shadowRoot); if (f) return f; } return null; };
       return find(document).shadowRoot.querySelector("input").type;`,
    );
    expect(keyType).toBe("password");
    screen.picture("2-setup");
    // The server isn't encrypted: the dialog says so before Save.
    await screen.shown("the plain-server warning", "velmora-go-live-dialog >>> .setup p.warning", "isn't encrypted");
    await screen.clickFor("Save", "velmora-go-live-dialog >>> sl-button.save", "Save", { selector: "velmora-go-live-dialog >>> .list", text: "Another service" });

    // 720p, from the list's quality choice.
    await screen.choose("Quality", "velmora-go-live-dialog >>> sl-select", "720p (3 Mb/s)");
    await screen.shown("the upload need", "velmora-go-live-dialog >>> p.upload", "Needs about");
    screen.picture("3-list");
    await screen.click("Done", "velmora-go-live-dialog >>> sl-button.main", "Done");
    screen.picture("3b-done");
    const button = await screen.shown("the live button", "velmora-create-live >>> sl-button.go-live", "Live on Another service", 15_000);
    expect(button.width).toBeGreaterThan(100);

    // The key went to the keyring; web storage keeps the destination without it.
    const stored = await until("the settings written", async () => {
      const s = await a.exec<string | null>(`return localStorage.getItem("streaming")`);
      return s && JSON.parse(s).destinations?.length === 1 ? (JSON.parse(s) as { destinations: Array<{ id: string; key?: string; server: string }>; quality: string }) : undefined;
    });
    expect(stored.destinations[0]!.key).toBeUndefined();
    expect(stored.destinations[0]!.server).toBe(server);
    expect(stored.quality).toBe("720p");
    const held = await Promise.race([
      a.invoke<string | null>("stream_key_get", { id: stored.destinations[0]!.id }),
      new Promise<string>((resolve) => setTimeout(() => resolve("the keyring didn't answer"), 20_000)),
    ]);
    expect(held).toBe(key);

  });

  it("streams the camera to nginx through a dropped connection, and keeps the recording", async () => {
    const a = app!;
    const screen = await Screen.of(a, "go-live-stream");
    // Go live and record: connecting, then live with a rate.
    await screen.click("Go live and record", "velmora-camera-recorder >>> sl-button.record", "Go live and record");
    await until("live on nginx", async () => /Live on Another service · \d+\.\d Mb\/s/.test(await statusText(screen)), 90_000, 250).catch(async (error: unknown) => {
      screen.picture("4-not-live");
      const error2 = (await screen.seen("velmora-camera-recorder >>> .error"))?.text ?? "";
      throw new Error(`${String(error)}; status "${await statusText(screen)}"; error "${error2}"`);
    });
    await screen.shown("the live label", "velmora-camera-recorder >>> .live-label", "Live and recording");
    screen.picture("4-live");

    // nginx goes away: the destination reconnects, saying why, and later tries find it refusing.
    const port = nginx!.port;
    const folder = nginx!.folder;
    nginx!.stop();
    const dropped = await until("reconnecting", async () => {
      const text = await statusText(screen);
      return /Reconnecting to Another service \(try \d+\)/.test(text) ? text : undefined;
    }, 60_000, 250);
    expect(dropped).toMatch(/Reconnecting to Another service \(try \d+\)(: .+)?/);
    await until("a refused try", async () => /\(try [2-9]\d*\): .*refused the connection/.test(await statusText(screen)), 90_000, 250);
    screen.picture("5-reconnecting");

    // Back again: live once more.
    nginx = await RtmpServer.start({ folder, port });
    await until("live again", async () => /Live on Another service/.test(await statusText(screen)), 120_000, 250);

    // Stop: the stream ends, the recording is saved, and nginx's recording decodes.
    // Pressed again only when the press was lost: the button then neither shows it is stopping nor gave way.
    await screen.clickFor("End stream and recording", "velmora-camera-recorder >>> sl-button.stop", "End stream and recording", {
      selector: "velmora-camera-recorder >>> sl-button.stop[loading], sl-button.record",
    });
    await until("ended", async () => (await statusText(screen)).includes("Ended on Another service."), 60_000, 250).catch(async (error: unknown) => {
      screen.picture("6-not-ended");
      throw new Error(`${String(error)}; status "${await statusText(screen)}"`);
    });
    screen.picture("6-ended");
    const saved = await until("the saved recording", async () => {
      const dir = libraryVideo(a.home);
      if (!existsSync(dir)) return undefined;
      const files = readdirSync(dir).filter((f) => /\.(webm|mp4|mkv)$/.test(f) && statSync(join(dir, f)).size > 10_000);
      return files.length > 0 ? join(dir, files[0]!) : undefined;
    }, 60_000, 250);
    expect(statSync(saved).size).toBeGreaterThan(10_000);
    const flv = nginx.recording(key);
    const decoded = spawnSync(ffmpeg, ["-hide_banner", "-v", "error", "-i", flv, "-map", "0:v:0", "-f", "null", "-"], { encoding: "utf8" });
    expect(decoded.status).toBe(0);
    const frames = spawnSync(ffmpeg, ["-hide_banner", "-i", flv, "-map", "0:v:0", "-c", "copy", "-f", "null", "-"], { encoding: "utf8" });
    expect(Number([...frames.stderr.matchAll(/frame=\s*(\d+)/g)].at(-1)?.[1] ?? 0)).toBeGreaterThan(10);
  });

  it("streams the screen with the camera over it", { timeout: 420_000 }, async () => {
    const a = app!;
    const screen = await Screen.of(a, "go-live-screen");
    const recorder = "velmora-screen-recorder";
    // Right after the last recording was saved the page is still busy with it for a while.
    await screen.shown("the source choice", 'velmora-recorder-pane >>> sl-radio-button[value="both"]', "Camera + screen", 60_000);
    // The screen recorder takes a while to look at what this computer can record, the page busy meanwhile.
    await screen.click("Camera + screen", 'velmora-recorder-pane >>> sl-radio-button[value="both"]', "Camera + screen");
    await until("the screen recorder", async () => (await screen.seen(`${recorder} >>> sl-button.choose`).catch(() => null)) ?? undefined, 90_000, 500);
    // The display, answered in the picker; the live layout shows while destinations are chosen.
    const picker = answerPicker();
    try {
      await screen.clickFor("the choice of what to record", `${recorder} >>> sl-button.choose`, null, { selector: `${recorder} >>> sl-menu-item`, text: "Entire screen" });
      await screen.click("Entire screen", `${recorder} >>> sl-menu-item`, "Entire screen");
      await screen.shown("the pick", `${recorder} >>> .meta.caption`, "×", 60_000);
    } finally {
      picker.kill();
    }
    await screen.shown("the live layout", `${recorder} >>> .live-layout`, "Live layout");
    screen.picture("1-picked");

    await screen.click("Go live and record", `${recorder} >>> sl-button.record`, "Go live and record");
    await until("live on nginx", async () => /Live on Another service · \d+\.\d Mb\/s/.test(await statusText(screen, recorder)), 90_000, 250).catch(async (error: unknown) => {
      screen.picture("2-not-live");
      const shown = (await screen.seen(`${recorder} >>> .error`))?.text ?? (await screen.seen(`${recorder} >>> .live-note`))?.text ?? "";
      throw new Error(`${String(error)}; status "${await statusText(screen, recorder)}"; shown "${shown}"`);
    });
    await screen.shown("the live label", `${recorder} >>> .live-label`, "Live and recording");
    screen.picture("2-live");
    // What the display shows now, to tell the screen from the camera in the stream.
    const display = join(a.home, "display.png");
    spawnSync(ffmpeg, ["-hide_banner", "-v", "error", "-y", "-f", "x11grab", "-i", process.env.DISPLAY ?? ":0", "-frames:v", "1", display]);
    await new Promise((r) => setTimeout(r, 4000));

    // Pressed again only when the press was lost: the stop button is still there, unchanged.
    for (let attempt = 1; attempt <= 4; attempt++) {
      await screen.click("End stream and recording", `${recorder} >>> sl-button.stop`, "End stream and recording");
      const gone = await until("the stop taken", async () => (await screen.seen(`${recorder} >>> sl-button.stop`, "End stream and recording")) === null || undefined, 10_000, 250).catch(() => false);
      if (gone) break;
    }
    await screen.shown("the take chooser", `${recorder} >>> velmora-take-chooser >>> sl-button.save`, null, 120_000);
    screen.picture("3-ended");

    // nginx's recording: the screen in a 720p picture, the camera over its bottom-right corner
    // (the default layout, medium size).
    const flv = nginx!.recording(key);
    const probe = spawnSync(ffmpeg, ["-hide_banner", "-i", flv], { encoding: "utf8" }).stderr;
    expect(probe).toMatch(/Video: h264.*, 1280x720/);
    const frames = spawnSync(ffmpeg, ["-hide_banner", "-i", flv, "-map", "0:v:0", "-c", "copy", "-f", "null", "-"], { encoding: "utf8" });
    expect(Number([...frames.stderr.matchAll(/frame=\s*(\d+)/g)].at(-1)?.[1] ?? 0)).toBeGreaterThan(30);
    const corner = { x: 0.7, y: 0.68, width: 0.28, height: 0.28 };
    const away = { x: 0.02, y: 0.02, width: 0.2, height: 0.2 };
    // The largest difference of one cell: where the camera sits the stream differs from what the
    // display showed, while away from it the stream shows the display.
    const distance = (p: number[], q: number[]) => (p.length === 192 && q.length === 192 ? Math.max(...p.map((v, i) => Math.abs(v - q[i]!))) : NaN);
    expect(distance(cells(flv, away, 1), cells(display, away))).toBeLessThan(48);
    expect(distance(cells(flv, corner, 1), cells(display, corner))).toBeGreaterThan(96);
  });
});
