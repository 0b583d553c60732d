// Previews and extracted sound in the real program: thumbnails and waveforms
// made by the sidecar into the cache's "previews" and read back without it;
// a silent video remembered; a new file version gets new previews; saving a
// cut over a file drops its old ones; the browser render refused on the disk
// library; and "Extract audio" from the library's item menu, walked with real clicks.
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, statSync, utimesSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { project, S, scene, track, videoAsset } from "../../web/editing/project/testing/fixtures";
import { App, until, velmoraBin } from "./driver";
import { pageBundle } from "./page-bundle";
import { Screen } from "./support/on-screen";

let app: App;
let screen: Screen;
let library: string;
let bundle: string;
const abs = (path: string) => join(library, path);
const cacheFolder = () => join(app.home, "cache/com.nordquill.velmora/previews");
const cached = () => (existsSync(cacheFolder()) ? readdirSync(cacheFolder()).sort() : []);
const ffmpeg = (path: string, ...args: string[]) => {
  mkdirSync(dirname(abs(path)), { recursive: true });
  const made = spawnSync(join(dirname(velmoraBin), "velmora-ffmpeg"), ["-hide_banner", "-v", "error", "-y", ...args, abs(path)]);
  expect(made.status, made.stderr?.toString()).toBe(0);
};

/** Runs `body` in the page with the bundle as `p`; `failures()` counts the preview jobs that failed. */
const inPage = <T>(body: string, ...args: unknown[]) =>
  app.run<T>(
    `if (!window.previews) { ${bundle} }
     if (!window.failedJobs) {
       window.failedJobs = { n: 0 };
       const warn = console.warn.bind(console);
       console.warn = (...a) => { if (String(a[0]).startsWith("Couldn't make the")) { window.failedJobs.n++; window.failedJobs.last = String(a[1] && a[1].message); } warn(...a); };
     }
     const p = window.previews;
     const failures = () => window.failedJobs.n;
     ${body}`,
    ...args,
  );

/**
 * Fills the file with other bytes of the same size and puts its time back: the same version as far
 * as the cache key goes, but one the sidecar can't read, so an answer now comes from the cache alone.
 */
function unreadableSameVersion(path: string): () => void {
  const original = readFileSync(abs(path));
  // In seconds with the fraction: a Date would drop the part of a millisecond the key may round.
  const { atimeMs, mtimeMs } = statSync(abs(path));
  const putBack = () => utimesSync(abs(path), atimeMs / 1000, mtimeMs / 1000);
  writeFileSync(abs(path), Buffer.alloc(original.length, 0x5a));
  putBack();
  return () => {
    writeFileSync(abs(path), original);
    putBack();
  };
}

beforeAll(async () => {
  // The media is made before the program starts, so it finds a library ready.
  const home = mkdtempSync(join(tmpdir(), "velmora-e2e-"));
  library = join(home, "data/com.nordquill.velmora/library");
  const picture = ["-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:d=10"];
  ffmpeg("Recordings/Video/Tone.mp4", ...picture, "-f", "lavfi", "-i", "sine=frequency=440:d=10", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest");
  ffmpeg("Recordings/Video/Quiet.mp4", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:d=2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p");
  ffmpeg("Recordings/Video/Voice.webm", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:d=3", "-f", "lavfi", "-i", "sine=frequency=330:d=3", "-c:v", "libvpx", "-deadline", "realtime", "-c:a", "libopus");
  bundle = await pageBundle("previews-entry.ts", "previews");
  app = await App.start({ home });
  await app.useWindow("main");
  screen = await Screen.of(app, "media-previews");
  await screen.shown("the library, loaded", "velmora-library-browser >>> [data-path='Recordings/Video/Voice.webm']", null, 30000);
});
afterEach((context) => {
  if (context.task.result?.state === "fail") screen.picture(`failed-${context.task.name.split(" ").slice(0, 4).join("-")}`);
});
afterAll(async () => app?.stop());

describe("previews in the real program", { timeout: 120_000 }, () => {
  it("makes them into the cache once, remembers silence, and follows new versions of a file", async () => {
    const first = await inPage<{ peaks: number; tiles: number; width: number }>(
      `const store = new p.PreviewStore();
       store.want({ kind: "video", local: { path: "Recordings/Video/Tone.mp4" }, duration: 10000000 }, { peaks: true, thumbs: true });
       await store.idle();
       const sprite = store.thumbs.get("Recordings/Video/Tone.mp4");
       return { peaks: store.peaks.get("Recordings/Video/Tone.mp4").length, tiles: sprite.count, width: sprite.tileWidth };`,
    );
    expect(Math.abs(first.peaks - 1000)).toBeLessThanOrEqual(2);
    expect(first.tiles).toBeGreaterThanOrEqual(39);
    expect(first.width).toBe(128);
    const key = cached()[0]!.split(".")[0]!;
    expect(cached()).toEqual([`${key}.jpg`, `${key}.peaks`, `${key}.thumbs.json`]);

    // A second store finds them in the cache: the sidecar couldn't have read the file now.
    const restore = unreadableSameVersion("Recordings/Video/Tone.mp4");
    const again = await inPage<{ peaks: number; tiles: number; failed: number }>(
      `const store = new p.PreviewStore();
       const before = failures();
       store.want({ kind: "video", local: { path: "Recordings/Video/Tone.mp4" }, duration: 10000000 }, { peaks: true, thumbs: true });
       await store.idle();
       return { peaks: store.peaks.get("Recordings/Video/Tone.mp4").length, tiles: store.thumbs.get("Recordings/Video/Tone.mp4").count, failed: failures() - before };`,
    );
    restore();
    expect(again).toEqual({ peaks: first.peaks, tiles: first.tiles, failed: 0 });

    // A silent video: an empty peaks file, made once and then answered from the cache.
    const silentPeaks = `const store = new p.PreviewStore();
       const before = failures();
       store.wantPeaks("Recordings/Video/Quiet.mp4");
       await store.idle();
       if (store.peaks.get("Recordings/Video/Quiet.mp4") !== null) throw new Error("peaks for a silent video");
       if (failures() !== before) throw new Error("failed: " + window.failedJobs.last);
       return 0;`;
    expect(await inPage<number>(silentPeaks), "the first, failed").toBe(0);
    expect(cached().filter((name) => name.endsWith(".peaks") && statSync(join(cacheFolder(), name)).size === 0)).toHaveLength(1);
    const restoreQuiet = unreadableSameVersion("Recordings/Video/Quiet.mp4");
    const cachedSilence = await inPage<number>(silentPeaks);
    restoreQuiet();
    expect(cachedSilence, "the second, failed").toBe(0);

    // Touching the file makes it a new version: new previews.
    const later = new Date(Date.now() + 120_000);
    utimesSync(abs("Recordings/Video/Tone.mp4"), later, later);
    const touched = await inPage<number>(
      `const store = new p.PreviewStore();
       store.wantPeaks("Recordings/Video/Tone.mp4");
       await store.idle();
       const peaks = store.peaks.get("Recordings/Video/Tone.mp4");
       if (!peaks) throw new Error("no peaks: " + window.failedJobs.last);
       return peaks.length;`,
    );
    expect(touched).toBe(first.peaks);
    expect(cached().filter((name) => name.endsWith(".peaks"))).toHaveLength(3);
  });

  it("drops a file's previews when a cut is saved over it", async () => {
    const answer = await inPage<{ before: number; forgotten: boolean; after: number }>(
      `const path = "Recordings/Video/Tone.mp4";
       p.previewStore.wantPeaks(path);
       await p.previewStore.idle();
       const before = p.previewStore.peaks.get(path).length;
       await p.saveOver(path, [{ start: 0, end: 4 }], {});
       const forgotten = !p.previewStore.peaks.has(path);
       p.previewStore.wantPeaks(path);
       await p.previewStore.idle();
       return { before, forgotten, after: p.previewStore.peaks.get(path).length };`,
    );
    expect(answer.forgotten).toBe(true);
    expect(Math.abs(answer.before - 1000)).toBeLessThanOrEqual(2);
    expect(Math.abs(answer.after - 400)).toBeLessThanOrEqual(5);
  });
});

describe("the browser render in the program", { timeout: 120_000 }, () => {
  it("answers that rendering in the browser is for the web app, and writes nothing", async () => {
    const clip = scene("only", [track("V1", [{ asset: "tone", duration: 2 * S }])]);
    const p = project([clip], { name: "Refused", assets: [videoAsset("tone", 10, { name: "Tone.mp4", local: { path: "Recordings/Video/Tone.mp4" }, width: 320, height: 180 })] });
    const answer = await inPage<string>(
      `try { await p.renderProjectInBrowser(args[0], args[0].bakes[0]); return "rendered"; } catch (e) { return e.message; }`,
      p,
    );
    expect(answer).toBe("Rendering in the browser is for the web app.");
    expect(existsSync(abs("Recordings/Video/Exported"))).toBe(false);
  });
});

describe("Extract audio from the library menu", { timeout: 120_000 }, () => {
  const extract = async (path: string) => {
    await screen.clickFor(`the menu of ${path}`, `velmora-library-browser >>> [data-path='${path}'] sl-icon-button[name=three-dots]`, null, {
      selector: "velmora-library-browser >>> .popup-menu sl-menu-item",
      text: "Extract audio",
    });
    await screen.click("Extract audio", "velmora-library-browser >>> .popup-menu sl-menu-item", "Extract audio");
  };

  it("saves an Opus video's sound as an .ogg by copy, and shows it in the Audio section", async () => {
    await extract("Recordings/Video/Voice.webm");
    const row = await screen.shown("the new sound in the library", "velmora-library-browser >>> [data-path='Recordings/Audio/Voice Audio.ogg']", null, 30000);
    expect(row.height).toBeGreaterThan(12);
    expect(row.text).toContain("Voice Audio");
    const probe = spawnSync("ffprobe", ["-v", "error", "-select_streams", "a:0", "-show_entries", "stream=codec_name", "-of", "csv=p=0", abs("Recordings/Audio/Voice Audio.ogg")]);
    expect(probe.stdout.toString().trim()).toBe("opus");
    // Nothing else was left in the audio folder, hidden or not.
    expect(readdirSync(abs("Recordings/Audio"))).toEqual(["Voice Audio.ogg"]);
  });

  it("says so when a video has no sound", async () => {
    await extract("Recordings/Video/Quiet.mp4");
    const alert = await screen.shown("the failure", "velmora-library-browser >>> .danger", "Couldn't extract the audio: This video has no sound.", 20000);
    expect(alert.width).toBeGreaterThan(100);
    expect(alert.height).toBeGreaterThan(10);
    screen.picture("no-sound");
  });
});
