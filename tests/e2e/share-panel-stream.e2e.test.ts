// Streaming a finished video from its share panel, walked as a person in the real program, signed in
// to a real velmora-cloud on loopback with a local nginx RTMP server and gnome-keyring: "Go live"
// sets up a destination in the Go-live dialog and streams the file from this computer until "Stop
// streaming" (nginx keeps what it received); "Schedule…" hands the video to the service for a later
// start, uploads it, and "Cancel stream" calls it off there.
import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { CloudService } from "../servers/cloud-service";
import { RtmpServer } from "../servers/rtmp-server";
import { App, sleep, until, velmoraBin } from "./driver";
import { SessionBus } from "./shell-keyring";
import { cloudAccounts } from "./support/cloud-accounts";
import { Screen } from "./support/on-screen";
import { signInThroughDialog } from "./support/sign-in";

const ffmpeg = join(dirname(velmoraBin), "velmora-ffmpeg");
const password = "correct horse battery";
const email = `stream.${Date.now()}@example.com`;
const key = "e2e-file-key";
const dataDir = mkdtempSync(join(tmpdir(), "velmora-cloud-stream-"));
const video = "Recordings/Video/Talk.mp4";
let cloud: CloudService;
let bus: SessionBus;
let nginx: RtmpServer;
let app: App;
let screen: Screen;

const panel = "velmora-publish-screen";
const exportDialog = "velmora-export-dialog >>> sl-dialog";
const goLive = "velmora-go-live-dialog";

interface Row {
  kind: string;
  state: string;
  title: string;
  duration: number | null;
}

/** The account's broadcasts as the service keeps them, oldest first. */
function broadcasts(): Row[] {
  const out = execFileSync("sqlite3", [
    "-json",
    "-cmd",
    ".timeout 10000",
    join(dataDir, "cloud.sqlite3"),
    "SELECT kind, state, title, duration_seconds AS duration FROM broadcasts ORDER BY created_at",
  ])
    .toString()
    .trim();
  return out ? (JSON.parse(out) as Row[]) : [];
}

/** What a dialog field holds now. */
function fieldValue(field: string): Promise<string> {
  return app.exec<string>(
    `const find = (root) => { const hit = root.querySelector(arguments[0]); if (hit) return hit; for (const el of root.querySelectorAll("*")) if (el.shadowRoot) { const f = find(el.shadowRoot); if (f) return f; } return null; };
     return find(document)?.value ?? "";`,
    field,
  );
}

/** Types into a Go-live dialog field as a person does, again when a loaded machine dropped keys. */
async function fill(what: string, field: string, text: string): Promise<void> {
  for (let attempt = 1; ; attempt++) {
    await screen.click(what, `${goLive} >>> ${field} >>> input`);
    screen.key("ctrl+a", "BackSpace");
    spawnSync("xdotool", ["type", "--delay", "80", "--", text]);
    const ok = await until(`${what} to hold the text`, async () => (await fieldValue(field)) === text, 5000, 100).catch(() => false);
    if (ok || attempt >= 3) break;
  }
  expect(await fieldValue(field)).toBe(text);
}

/** The lines the export dialog shows of the stream, one a line (they sit in nested shadow roots). */
function streamText(): Promise<string> {
  return app.exec<string>(
    `const all = (node, sel, out = []) => { out.push(...node.querySelectorAll(sel)); for (const el of node.querySelectorAll("*")) if (el.shadowRoot) all(el.shadowRoot, sel, out); return out; };
     const host = all(document, "velmora-export-dialog")[0];
     return host?.shadowRoot ? all(host.shadowRoot, "p").map((p) => p.innerText.trim()).filter(Boolean).join("\\n") : "";`,
  );
}

/** Turns the mouse wheel over the panel, as a person scrolls down to it, until `text` shows. */
async function scrollTo(what: string, selector: string, text: string) {
  for (let turn = 0; turn < 40 && !(await screen.seen(selector, text)); turn++) {
    spawnSync("xdotool", ["mousemove", "--window", screen.window, "640", "450", "click", "5"]);
    await sleep(150);
  }
  return screen.shown(what, selector, text);
}

/** A "datetime-local" value, in this computer's zone as the program's. */
function localInput(ms: number): string {
  const d = new Date(ms);
  const two = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}T${two(d.getHours())}:${two(d.getMinutes())}`;
}

beforeAll(async () => {
  cloud = await CloudService.start({ dataDir, config: { broadcasts: { privateRelayHosts: true } } });
  await cloudAccounts(() => cloud, password).account("Sam", email);
  bus = await SessionBus.start(true);
  nginx = await RtmpServer.start();
  const home = mkdtempSync(join(tmpdir(), "velmora-e2e-"));
  const file = join(home, "data/com.nordquill.velmora/library", video);
  mkdirSync(dirname(file), { recursive: true });
  const made = spawnSync(ffmpeg, [
    "-hide_banner", "-v", "error", "-y",
    "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:d=24",
    "-f", "lavfi", "-i", "sine=frequency=330:d=24",
    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", file,
  ]);
  expect(made.status, made.stderr?.toString()).toBe(0);
  app = await App.start({ home, env: { DBUS_SESSION_BUS_ADDRESS: bus.address, VELMORA_TEST_CLOUD: cloud.origin } });
  await until("main", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }), 60_000);
  await app.useWindow("main", 60_000);
  await signInThroughDialog(app, email, password);
  screen = await Screen.of(app, "share-panel-stream");
}, 240_000);

afterEach((context) => {
  if (context.task.result?.state === "fail") screen?.picture(`failed-${context.task.name.split(" ").slice(0, 3).join("-")}`);
});

afterAll(async () => {
  await app?.stop();
  await cloud?.stop();
  nginx?.stop();
  bus?.stop();
});

describe("streaming a video from its share panel", { timeout: 300_000 }, () => {
  it("goes live from this computer to nginx, and stops when asked", async () => {
    // The library's menu opens the file's share panel, whose Stream way says what it does.
    await screen.shown("the library, loaded", `velmora-library-browser >>> [data-path='${video}']`, null, 30_000);
    await screen.clickFor("the file's menu", `velmora-library-browser >>> [data-path='${video}'] sl-icon-button[name=three-dots]`, null, {
      selector: "velmora-library-browser >>> .popup-menu sl-menu-item",
      text: "Publish…",
    });
    await screen.click("Publish…", "velmora-library-browser >>> .popup-menu sl-menu-item", "Publish…");
    await screen.shown("the share panel", `${panel} >>> h2`, "Talk.mp4", 30_000);
    await scrollTo("Upcoming streams, for a signed-in user", `${panel} >>> sl-button`, "Upcoming streams");
    await screen.shown("the Stream way", `${panel} >>> h3`, "Stream");
    await screen.shown("what streaming does", `${panel} >>> p`, "Play this video live on YouTube, Facebook, Twitch or anywhere with a stream key");
    await screen.shown("the way to go live with the camera", `${panel} >>> p`, "To go live from the camera or the screen, start recording in Create");
    const live = await screen.shown("Go live", `${panel} >>> sl-button`, "Go live");
    expect(live.width).toBeGreaterThan(40);
    await screen.shown("Schedule…", `${panel} >>> sl-button`, "Schedule…");
    screen.picture("1-panel");

    // The word about captions comes first, once for this file; then where to go live.
    await screen.click("Go live", `${panel} >>> sl-button`, "Go live");
    await screen.clickFor("Continue anyway", `${exportDialog} sl-button`, "Continue anyway", { selector: `${goLive} >>> .picker`, text: "Where to go live" });
    await screen.clickFor("Another service", `${goLive} >>> sl-button.preset`, "Another service", { selector: `${goLive} >>> .setup`, text: "Go live on Another service" });
    await fill("the server field", "sl-input.server", `rtmp://127.0.0.1:${nginx.port}/live`);
    await fill("the key field", "sl-input.key", key);
    await screen.clickFor("Save", `${goLive} >>> sl-button.save`, "Save", { selector: `${goLive} >>> .list`, text: "Another service" });
    await screen.click("From this computer", `${goLive} >>> sl-radio-button[value=device]`, "From this computer");
    screen.picture("2-go-live");
    await screen.click("Start streaming", `${goLive} >>> sl-button.main`, "Start streaming");

    // The export dialog follows the stream, and only its own button ends it.
    await until("live on nginx", async () => /Live on Another service/.test(await streamText()), 90_000, 250).catch(async (error: unknown) => {
      screen.picture("3-not-live");
      throw new Error(`${String(error)}; the dialog says "${await streamText()}"`);
    });
    const stop = await screen.shown("Stop streaming", `${exportDialog} sl-button`, "Stop streaming");
    expect(stop.width).toBeGreaterThan(60);
    expect(await screen.seen(`${exportDialog} sl-button`, "Close")).toBeNull();
    screen.picture("3-live");
    await sleep(3000);

    await screen.click("Stop streaming", `${exportDialog} sl-button`, "Stop streaming");
    await until("ended", async () => (await streamText()).includes("Ended on Another service."), 60_000, 250).catch(async (error: unknown) => {
      screen.picture("4-not-ended");
      throw new Error(`${String(error)}; the dialog says "${await streamText()}"`);
    });
    await screen.shown("Close, once it ended", `${exportDialog} sl-button`, "Close");
    screen.picture("4-ended");
    await screen.click("Close", `${exportDialog} sl-button`, "Close");

    // nginx received the video: it decodes, and holds seconds of it, not the whole file.
    const flv = nginx.recording(key);
    const frames = spawnSync(ffmpeg, ["-hide_banner", "-i", flv, "-map", "0:v:0", "-f", "null", "-"], { encoding: "utf8" });
    expect(frames.status, frames.stderr).toBe(0);
    const count = Number([...frames.stderr.matchAll(/frame=\s*(\d+)/g)].at(-1)?.[1] ?? 0);
    expect(count).toBeGreaterThan(30);
    expect(count).toBeLessThan(24 * 30);
  });

  it("schedules the video through Velmora, uploads it, and cancels it there", async () => {
    await screen.click("Schedule…", `${panel} >>> sl-button`, "Schedule…");
    await screen.shown("the scheduling dialog", `${goLive} >>> .list h3`, "Schedule a stream", 15_000);
    expect(await fieldValue("sl-input.title")).toBe("Talk");
    // The start offered is the next whole hour; too near it for an upload, a later hour is chosen.
    const offered = new Date(await fieldValue("sl-input.when")).getTime();
    if (offered - Date.now() < 6 * 60_000)
      await app.exec(
        `const find = (root) => { const hit = root.querySelector("sl-input.when"); if (hit) return hit; for (const el of root.querySelectorAll("*")) if (el.shadowRoot) { const f = find(el.shadowRoot); if (f) return f; } return null; };
         const field = find(document); field.value = arguments[0]; field.dispatchEvent(new CustomEvent("sl-input", { bubbles: true, composed: true }));`,
        localInput(offered + 3_600_000),
      );
    screen.picture("5-schedule");
    await screen.click("Schedule", `${goLive} >>> sl-button.main`, "Schedule");

    await screen.shown("the scheduled line", "velmora-export-dialog >>> p.scheduled", "Scheduled for", 60_000);
    await until("the upload done", async () => (await streamText()).includes("Upload complete."), 120_000, 500).catch(async (error: unknown) => {
      screen.picture("6-not-uploaded");
      throw new Error(`${String(error)}; the dialog says "${await streamText()}"`);
    });
    await screen.shown("Cancel stream", `${exportDialog} sl-button`, "Cancel stream");
    screen.picture("6-scheduled");
    const [row] = broadcasts();
    expect(row).toMatchObject({ kind: "video", state: "waiting", title: "Talk" });
    // The service learns the video's length, to end it after playing (24 s, whole seconds up).
    expect([24, 25]).toContain(row!.duration);

    await screen.click("Cancel stream", `${exportDialog} sl-button`, "Cancel stream");
    await screen.shown("the cancelled line", `${exportDialog} p`, "Cancelled.", 30_000);
    await until("cancelled at the service", async () => broadcasts()[0]?.state === "cancelled" || undefined, 15_000, 250);
    expect(await screen.seen(`${exportDialog} sl-button`, "Cancel stream")).toBeNull();
    await screen.click("Close", `${exportDialog} sl-button`, "Close");
  });
});
