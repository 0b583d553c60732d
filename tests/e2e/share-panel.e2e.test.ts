// A file's share panel in the real program, walked as a person: the library's menu opens
// Publish… for an MP4, which shows its preview, folder, captions note and what its ways do, offers
// only "Save to a folder…", and goes back to the editor with Edit in Create; Publish's picker opens
// a WebM video, which offers "Save as MP4…" and "Save the original…"; the first save says a word
// about captions once, converts, and saves through the system's save dialog; saving it again
// reuses the conversion; posting it to a site opens that site's page in the system browser and
// says why a video of two chapters goes without them; a program killed while converting leaves no
// copy to hand out, and the next start converts the whole video. The sites' pages are this test's
// own on loopback (VELMORA_TEST_POST_PAGES), the desktop's browser is a script that writes down what
// it was handed, and its file manager a stand-in on a private session bus.
import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { pathToFileURL } from "node:url";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { App, appProcesses, deepFindScript, until, velmoraBin } from "./driver";
import { SessionBus } from "./shell-keyring";
import { startFileManager, type FileManager } from "./support/file-manager";
import { answerSaveDialog, Screen } from "./support/on-screen";
import { installTestBrowser } from "./support/test-browser";

let app: App;
let screen: Screen;
let home: string;
let library: string;
let sites: Server;
let bus: SessionBus;
let files: FileManager;
let appEnv: Record<string, string>;
/** What the desktop's browser was handed, in order. */
let openedInBrowser: () => string[] = () => [];
const abs = (path: string) => join(library, path);
const ffmpeg = (path: string, ...args: string[]) => {
  mkdirSync(dirname(abs(path)), { recursive: true });
  const made = spawnSync(join(dirname(velmoraBin), "velmora-ffmpeg"), ["-hide_banner", "-v", "error", "-y", ...args, abs(path)]);
  expect(made.status, made.stderr?.toString()).toBe(0);
};

const panel = "velmora-publish-screen";
const button = `${panel} >>> sl-button`;
const dialog = "velmora-export-dialog >>> sl-dialog";
const fileUrl = (path: string) => pathToFileURL(path).href;

async function openPanel(path: string): Promise<void> {
  await screen.clickFor(`the menu of ${path}`, `velmora-library-browser >>> [data-path='${path}'] sl-icon-button[name=three-dots]`, null, {
    selector: "velmora-library-browser >>> .popup-menu sl-menu-item",
    text: "Publish…",
  });
  await screen.click("Publish…", "velmora-library-browser >>> .popup-menu sl-menu-item", "Publish…");
  await screen.shown("the file's share panel", `${panel} >>> h2`, path.split("/").pop()!, 30000);
}

/** Save as MP4…, past the word about captions when the panel says it. */
async function saveAsMp4(): Promise<void> {
  await screen.clickFor("Save as MP4…", button, "Save as MP4…", { selector: `${dialog} >>> .dialog` });
  const next = await until(
    "the captions note or the conversion",
    async () => (await screen.seen(`${dialog} sl-button`, "Continue anyway")) ?? (await screen.seen(`${dialog} p`, "Converting…")) ?? false,
    20000,
    100,
  );
  if (next.text === "Continue anyway") await screen.click("Continue anyway", `${dialog} sl-button`, "Continue anyway");
}

/**
 * Closes the export dialog and waits until it has left the screen: while it fades, its backdrop
 * still covers the panel and takes the next press, as it would a person's.
 */
async function closeDialog(): Promise<void> {
  for (let attempt = 1; ; attempt++) {
    await screen.click("Close", `${dialog} sl-button`, "Close");
    try {
      await until("the export dialog to close", async () => (await screen.seen(`${dialog} >>> .dialog`)) === null, 4000, 100);
      return;
    } catch (error) {
      if (attempt >= 4) throw error;
    }
  }
}

beforeAll(async () => {
  home = mkdtempSync(join(tmpdir(), "velmora-e2e-"));
  library = join(home, "data/com.nordquill.velmora/library");
  openedInBrowser = installTestBrowser(home);
  sites = createServer((_, res) => res.end("<!doctype html><title>Upload</title>"));
  await new Promise<void>((done) => sites.listen(0, "127.0.0.1", done));
  const site = `http://127.0.0.1:${(sites.address() as AddressInfo).port}`;
  ffmpeg("Recordings/Video/Voice.webm", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:d=3", "-f", "lavfi", "-i", "sine=frequency=330:d=3", "-c:v", "libvpx", "-deadline", "realtime", "-c:a", "libopus");
  // Two chapters: YouTube wants three or more.
  writeFileSync(abs("Recordings/Video/Voice.webm.chapters.json"), JSON.stringify({ title: "Voice", duration: 3_000_000, chapters: [{ at: 0, title: "Hello" }, { at: 1_500_000, title: "Goodbye" }] }));
  ffmpeg("Recordings/Video/Tone.mp4", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:d=2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p");
  // A minute of 720p in a quick codec: its conversion to H.264 takes long enough to be cut short.
  ffmpeg("Recordings/Video/Long.mkv", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:d=60", "-f", "lavfi", "-i", "sine=frequency=440:d=60", "-c:v", "mpeg4", "-q:v", "4", "-c:a", "pcm_s16le");
  bus = await SessionBus.start(false);
  files = await startFileManager(bus, home);
  appEnv = { DBUS_SESSION_BUS_ADDRESS: bus.address, VELMORA_TEST_POST_PAGES: JSON.stringify({ youtube: `${site}/youtube/upload`, vimeo: "https://vimeo.example/upload" }) };
  app = await App.start({ home, env: appEnv });
  await app.useWindow("main");
  screen = await Screen.of(app, "share-panel");
  await screen.shown("the library, loaded", "velmora-library-browser >>> [data-path='Recordings/Video/Voice.webm']", null, 30000);
}, 120000);
afterEach((context) => {
  if (context.task.result?.state === "fail") screen.picture(`failed-${context.task.name.split(" ").slice(0, 4).join("-")}`);
});
afterAll(async () => {
  await app?.stop();
  sites?.close();
  files?.stop();
  bus?.stop();
});

describe("a file's share panel", { timeout: 300_000 }, () => {
  it("shows the file and what each way does, offers an MP4 only Save to a folder…, and goes back to editing it", async () => {
    await openPanel("Recordings/Video/Tone.mp4");
    // The file itself: its first frame, where it is, and the word about its missing captions.
    const preview = await screen.shown("the video's preview", `${panel} >>> video.preview`);
    expect(preview.width).toBeGreaterThan(150);
    expect(preview.height).toBeGreaterThan(80);
    await screen.shown("the file's folder and date", `${panel} >>> .meta`, "Recordings/Video · ");
    await screen.shown("the captions note", `${panel} >>> p`, "No captions yet. Viewers who are deaf or hard of hearing need them. Add captions with Edit in Create.");
    for (const said of [
      "Anyone with the link can watch or listen, and you can embed it in a website.",
      "Save it to a folder, as is or in another format, or send it with your computer's share menu.",
    ])
      await screen.shown(`the sentence "${said}"`, `${panel} >>> p`, said);
    await screen.shown("the save entry", button, "Save to a folder…");
    expect(await screen.seen(button, "Save as MP4…")).toBeNull();
    screen.picture("mp4-panel");

    // This desktop has no share menu: Show in folder… hands the file to the file manager.
    await screen.shown("why Share… is off", `${panel} >>> p`, "Share…: This computer has no share menu. Use Show in folder… and send the file from there.");
    await screen.click("Show in folder…", button, "Show in folder…");
    await until("the file manager to be asked", async () => files.asked().length > 0, 20000, 100);
    expect(files.asked()).toEqual([`ShowItems ${fileUrl(abs("Recordings/Video/Tone.mp4"))}`]);

    await screen.clickFor("Edit in Create", button, "Edit in Create", { selector: "velmora-recording-edit >>> sl-tab", text: "Captions" });
    await screen.click("Publish", "velmora-main-root >>> nav button", "Publish");
    await screen.click("Back", button, "Back");
  });

  it("saves a WebM as MP4 after the captions note, and converts it only once for two saves", async () => {
    // Back on Publish's start page, the picker lists the library's videos.
    await screen.click("Voice in the picker", button, "Voice");
    await screen.shown("the file's share panel", `${panel} >>> h2`, "Voice.webm", 30000);
    await screen.shown("the original's entry", button, "Save the original…");
    const folder = mkdtempSync(join(tmpdir(), "velmora-saved-"));

    await screen.clickFor("Save as MP4…", button, "Save as MP4…", { selector: `${dialog} sl-button`, text: "Continue anyway" });
    await screen.click("Continue anyway", `${dialog} sl-button`, "Continue anyway");
    await answerSaveDialog(join(folder, "first.mp4"));
    await screen.shown("the saved line", `${dialog} p`, `Saved to ${join(folder, "first.mp4")}`, 60000);
    screen.picture("saved");
    const converted = abs("Exports/Voice.mp4");
    const madeAt = statSync(converted).mtimeMs;
    const probe = spawnSync("ffprobe", ["-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name", "-of", "csv=p=0", join(folder, "first.mp4")]);
    expect(probe.stdout.toString().trim()).toBe("h264");
    // The saved file, shown where it was put.
    const before = files.asked().length;
    await screen.click("Show in folder", `${dialog} sl-button`, "Show in folder");
    await until("the file manager to be asked", async () => files.asked().length > before, 20000, 100);
    expect(files.asked().slice(before)).toEqual([`ShowItems ${fileUrl(join(folder, "first.mp4"))}`]);
    await closeDialog();

    // The note was said once for this file; the conversion is still current, so it isn't made again.
    await screen.clickFor("Save as MP4…", button, "Save as MP4…", { selector: `${dialog} p`, text: "Saving…" });
    await answerSaveDialog(join(folder, "second.mp4"));
    await screen.shown("the saved line", `${dialog} p`, `Saved to ${join(folder, "second.mp4")}`, 60000);
    expect(statSync(converted).mtimeMs).toBe(madeAt);
    expect(statSync(join(folder, "second.mp4")).size).toBe(statSync(join(folder, "first.mp4")).size);
  });

  it("posts a video to a site: says what to do there and opens the site's page in the system browser", async () => {
    await closeDialog();
    const before = openedInBrowser().length;
    const site = `http://127.0.0.1:${(sites.address() as AddressInfo).port}`;
    // The sites are below the fold of the panel, where a person scrolls to.
    await app.exec(`${deepFindScript}; window.deepFind("velmora-share-panel")?.shadowRoot?.querySelector(".way.post")?.scrollIntoView({ block: "center" });`);
    // The captions note was said for this file already; the MP4 made for the saves is reused.
    // The dialog opens at the press and says what to do on the site once the page is opened.
    await screen.clickFor("YouTube", button, "YouTube", { selector: `${dialog} >>> .dialog` });
    await screen.shown("what to do on YouTube", `${dialog} p`, "Drag the video into YouTube's upload window.", 60000);
    await screen.shown("why the description has no chapters", `${dialog} p`, "No chapters: YouTube needs at least 3, and this video has 2.");
    const page = await until("the site's page in the browser", async () => openedInBrowser()[before], 60000, 100);
    expect(page).toBe(`${site}/youtube/upload`);
    // The video to drag is shown in its folder.
    expect(files.asked()).toContain(`ShowItems ${fileUrl(abs("Exports/Voice.mp4"))}`);
    screen.picture("posted");

    // A page named outside this computer is not taken: Vimeo's own page is opened, never the one named.
    await closeDialog();
    await screen.clickFor("Vimeo", button, "Vimeo", { selector: `${dialog} >>> .dialog` });
    await screen.shown("what to do on Vimeo", `${dialog} p`, "Drag the video into the upload page.", 60000);
    const vimeo = await until("Vimeo's page in the browser", async () => openedInBrowser()[before + 1], 60000, 100);
    expect(vimeo).toBe("https://vimeo.com/upload");
    expect(openedInBrowser().slice(before)).toEqual([`${site}/youtube/upload`, "https://vimeo.com/upload"]);
  });
  it("leaves no copy when the program is killed while converting, and converts the whole video after", async () => {
    await closeDialog();
    await app.exec(`${deepFindScript}; window.deepFind("velmora-share-panel")?.shadowRoot?.querySelector("h2")?.scrollIntoView({ block: "center" });`);
    await screen.click("Back", button, "Back");
    await screen.click("Long in the picker", button, "Long");
    await screen.shown("the file's share panel", `${panel} >>> h2`, "Long.mkv", 30000);
    await saveAsMp4();
    // Part of the way through, as the bar shows it, the program goes at once.
    await until("the conversion under way", async () => {
      const percent = await screen.seen(`${dialog} span`, "%");
      return percent !== null && /^([1-9]|[1-8]\d)%$/.test(percent.text) && percent;
    }, 120000, 50);
    screen.picture("converting");
    for (const pid of appProcesses(app.exitFile)) process.kill(pid, "SIGKILL");
    await until("the program to end", async () => appProcesses(app.exitFile).length === 0, 10000);
    await app.stop();
    const exports = abs("Exports");
    const visible = () => readdirSync(exports).filter((name) => !name.startsWith(".") && name.startsWith("Long"));
    expect(visible(), "a half-made copy is in Exports").toEqual([]);

    app = await App.start({ home, env: appEnv });
    await app.useWindow("main");
    screen = await Screen.of(app, "share-panel");
    await screen.shown("the library, loaded", "velmora-library-browser >>> [data-path='Recordings/Video/Long.mkv']", null, 30000);
    await openPanel("Recordings/Video/Long.mkv");
    await saveAsMp4();
    const dest = join(mkdtempSync(join(tmpdir(), "velmora-saved-")), "long.mp4");
    await answerSaveDialog(dest, 180000);
    await screen.shown("the saved line", `${dialog} p`, `Saved to ${dest}`, 60000);
    const probe = spawnSync("ffprobe", ["-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", dest]);
    expect(Number(probe.stdout.toString().trim())).toBeCloseTo(60, 0);
    expect(visible()).toEqual(["Long.mp4"]);
  });
});
