/// <reference types="node" />
// The webview media pipeline in a real Chromium: cutting and muting ranges of
// MP4 and WebM files (read back by ffmpeg), refusing containers it can't write,
// peaks that agree with the sidecar's, thumbnail sprites of the planned size,
// and the preview cache reused on a second request.
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import { PcmPeaks } from "../../web/editing/previews/preview-plan";
import { launch } from "./browser";

let browser: Browser;
let page: Page;
const folder = mkdtempSync(join(tmpdir(), "velmora-pipeline-"));
const module = (path: string) => "/@fs" + new URL(`../../web/editing/${path}.ts`, import.meta.url).pathname;
const ffmpeg = (args: string[]) => execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", ...args], { maxBuffer: 64 << 20 });
const fixture = (name: string) => join(folder, name);

/** A picture whose brightness tells the time (20 levels a second) and a steady tone. */
function timedClip(name: string, seconds: number, extra: string[]): string {
  ffmpeg(["-f", "lavfi", "-i", `color=c=black:s=160x90:r=30:d=${seconds},format=gray,geq=lum='16+T*20'`, "-f", "lavfi", "-i", `sine=frequency=440:sample_rate=48000:d=${seconds}`, "-ac", "2", ...extra, fixture(name)]);
  return fixture(name);
}

/** What ffmpeg printed on its standard error. */
const run = (args: string[]): string => spawnSync("ffmpeg", ["-hide_banner", ...args], { maxBuffer: 64 << 20 }).stderr.toString();

const durationOf = (path: string) => Number(execFileSync("ffprobe", ["-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path]).toString());
/** The picture's brightness at a time, as the fixture draws it (full-range grey stored in video range). */
const drawnAt = (seconds: number) => 16 + ((16 + seconds * 20) * 219) / 255;
/** The mean brightness of the picture at `at` seconds. */
function brightnessAt(path: string, at: number): number {
  const log = run(["-ss", String(at), "-i", path, "-frames:v", "1", "-vf", "signalstats,metadata=print:key=lavfi.signalstats.YAVG", "-f", "null", "-"]);
  return Number(/YAVG=([\d.]+)/.exec(log)?.[1]);
}
/** The RMS level in dB of the sound between two times. */
function levelBetween(path: string, from: number, to: number): number {
  const log = run(["-i", path, "-vn", "-af", `atrim=start=${from}:end=${to},astats=measure_perchannel=none`, "-f", "null", "-"]);
  const found = /RMS level dB: (\S+)/.exec(log.slice(log.lastIndexOf("Overall")))?.[1];
  return found === "-inf" ? -Infinity : Number(found);
}

beforeAll(async () => {
  timedClip("timed.mp4", 10, ["-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"]);
  timedClip("timed.webm", 10, ["-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-pix_fmt", "yuv420p", "-c:a", "libopus"]);
  ffmpeg(["-f", "lavfi", "-i", "testsrc=s=160x90:r=10:d=1", "-c:v", "mpeg4", fixture("clip.avi")]);
  for (const [name, seconds, rate] of [["ten.mp4", 10, 30], ["long.mp4", 600, 1], ["short.mp4", 0.4, 30]] as const) {
    ffmpeg(["-f", "lavfi", "-i", `testsrc=s=64x36:r=${rate}:d=${seconds}`, "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "30", fixture(name)]);
  }
  // A screen take of 3 s and a longer, red camera take with its own sound.
  ffmpeg(["-f", "lavfi", "-i", "color=c=gray:s=320x180:r=30:d=3", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", fixture("screen.mp4")]);
  ffmpeg(["-f", "lavfi", "-i", "color=c=red:s=160x120:r=30:d=5", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:d=5", "-c:v", "libvpx", "-deadline", "realtime", "-c:a", "libopus", fixture("camera.webm")]);
  // A 1080p VP9 stream in MP4 whose "vpcC" box says level 00 (unspecified).
  ffmpeg(["-f", "lavfi", "-i", "testsrc=s=1920x1080:r=30:d=0.5", "-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-pix_fmt", "yuv420p", fixture("level.mp4")]);
  const bytes = readFileSync(fixture("level.mp4"));
  const box = bytes.indexOf("vpcC");
  bytes[box + 4 + 4 + 1] = 0;
  writeFileSync(fixture("level00.mp4"), bytes);
  browser = await launch();
  page = await browser.newPage();
  await page.route("**/fixtures/*", (route) => route.fulfill({ path: fixture(decodeURIComponent(new URL(route.request().url()).pathname.split("/").pop()!)) }));
  await page.goto(`${inject("sources")}/index.html`);
  await page.evaluate(
    `Promise.all([${["browser/render/browser-support", "browser/cut", "browser/combine", "browser/web-copy", "browser/peaks", "browser/thumbs", "browser/preview-cache", "browser/vp9-level", "browser/reader-source", "browser/thumbs-sprite"].map((m) => `import(${JSON.stringify(module(m))})`).join(",")}]).then((ms) => { window.pipeline = Object.assign({}, ...ms); })`,
  );
});
afterAll(async () => {
  await browser?.close();
  rmSync(folder, { recursive: true, force: true });
});

/** Runs `body` in the page with `file` as a Blob named `blob`; bytes answered come back as files. */
async function inPage<T>(file: string, body: string): Promise<T> {
  return page.evaluate(`(async () => { const blob = await (await fetch("/fixtures/${file}")).blob(); const p = window.pipeline; ${body} })()`) as Promise<T>;
}

describe("cutting in the browser", () => {
  it.each([["timed.mp4", "mp4"], ["timed.webm", "webm"]])("keeps [0, 2] and [5, 6] of %s as a 3 s %s file, with a muted stretch silent", async (name, ext) => {
    const answer = await inPage<{ bytes: number[]; progress: number[] }>(
      name,
      `const progress = [];
       const bytes = await p.cutWithWebCodecs(blob, "${ext}", [{ start: 0, end: 2 }, { start: 5, end: 6 }], { mutes: [{ start: 0.5, end: 1.5 }], onProgress: (f) => progress.push(f) });
       return { bytes: Array.from(bytes), progress: [progress[0], progress.at(-1)] };`,
    );
    const out = fixture(`cut-${name}`);
    writeFileSync(out, Uint8Array.from(answer.bytes));
    expect(Math.abs(durationOf(out) - 3)).toBeLessThan(0.1);
    // The container stays what it was.
    expect(execFileSync("ffprobe", ["-v", "error", "-show_entries", "format=format_name", "-of", "csv=p=0", out]).toString()).toContain(ext === "webm" ? "webm" : "mp4");
    // The second part starts at 2 s with the picture of 5 s (brightness 16 + 20 a second).
    expect(Math.abs(brightnessAt(out, 2.1) - drawnAt(5.1))).toBeLessThan(6);
    expect(Math.abs(brightnessAt(out, 1.5) - drawnAt(1.5))).toBeLessThan(6);
    expect(levelBetween(out, 0.7, 1.3)).toBeLessThan(-60);
    expect(levelBetween(out, 2.2, 2.8)).toBeGreaterThan(-25);
    expect(answer.progress[1]).toBeCloseTo(1, 1);
  });

  it.each([
    ["clip.avi", "avi", [{ start: 0, end: 1 }], ".avi files can't be cut here."],
    ["timed.mp4", "mp4", [], "Nothing would be left."],
  ])("refuses %s as .%s", async (name, ext, keep, message) => {
    const error = await inPage<string>(name, `try { await p.cutWithWebCodecs(blob, "${ext}", ${JSON.stringify(keep)}); return "cut"; } catch (e) { return e.message; }`);
    expect(error).toBe(message);
  });
});

describe("what this browser can render", () => {
  it("makes WebM with VP9 and Opus here, shares sections as H.264 with Opus, and tests each size once", async () => {
    const answer = await page.evaluate(`(async () => {
      const support = await window.pipeline.browserSupport();
      const again = await window.pipeline.browserSupport();
      const hd = window.pipeline.videoCodecsAt(1920, 1080, 30);
      return { support, same: support === again, cached: hd === window.pipeline.videoCodecsAt(1920, 1080, 30), hd: await hd };
    })()`) as { support: Record<string, unknown>; same: boolean; cached: boolean; hd: string[] };
    expect(answer.support).toMatchObject({ format: "webm", video: "vp9", audio: "opus", sections: "opus", filters: true, reason: null, audioCodecs: ["opus"] });
    expect(answer.same).toBe(true);
    expect(answer.cached).toBe(true);
    expect(answer.hd).toContain("vp9");
  });
});

describe("extracting sound in the browser", () => {
  it("saves an Opus video's sound as .ogg in the audio section of the browser library, and refuses a silent video", async () => {
    const answer = await page.evaluate(`(async () => {
      const get = async (name) => (await fetch("/fixtures/" + name)).blob();
      const { library } = await import(${JSON.stringify("/@fs" + new URL("../../web/library/library.ts", import.meta.url).pathname)});
      const { extractAudio } = await import(${JSON.stringify("/@fs" + new URL("../../web/editing/browser/extract-audio.ts", import.meta.url).pathname)});
      await library().writeBlob("Recordings/Video/Talks/voice.webm", await get("timed.webm"));
      await library().writeBlob("Recordings/Video/silent.mp4", await get("ten.mp4"));
      const saved = await extractAudio("Recordings/Video/Talks/voice.webm");
      const bytes = Array.from(new Uint8Array(await (await library().readBlob(saved)).arrayBuffer()));
      let silent = "";
      try { await extractAudio("Recordings/Video/silent.mp4"); silent = "made"; } catch (e) { silent = e.message; }
      return { saved, bytes, silent };
    })()`) as { saved: string; bytes: number[]; silent: string };
    expect(answer.saved).toBe("Recordings/Audio/Talks/voice Audio.ogg");
    expect(answer.silent).toBe("This video has no sound.");
    const out = fixture("extracted.ogg");
    writeFileSync(out, Uint8Array.from(answer.bytes));
    expect(execFileSync("ffprobe", ["-v", "error", "-select_streams", "a:0", "-show_entries", "stream=codec_name", "-of", "csv=p=0", out]).toString().trim()).toBe("opus");
    expect(Math.abs(durationOf(out) - 10)).toBeLessThan(0.1);
  });
});

describe("web copies in the browser", () => {
  it("streams an H.264 copy in fragments with a key frame every 2 s", async () => {
    const answer = await inPage<{ bytes: number[]; progress: number; probe: unknown; refused: string[] }>(
      "timed.mp4",
      `const parts = [];
       let closed = false;
       const writer = { write: async (b) => parts.push(new Uint8Array(await b.arrayBuffer())), close: async () => { closed = true; } };
       let progress = 0;
       await p.makeWebCopy(blob, writer, { width: 160, height: 90, fps: 30, videoKbps: 500, audioKbps: 96, onProgress: (f) => (progress = f) });
       const whole = new Uint8Array(await new Blob(parts).arrayBuffer());
       const refused = [];
       for (const bad of [{ width: 161, height: 90, fps: 30, videoKbps: 500, audioKbps: 96 }, { width: 160, height: 90, fps: 0, videoKbps: 500, audioKbps: 96 }, { width: 160, height: 90, fps: 30, videoKbps: 0, audioKbps: 96 }]) {
         try { await p.makeWebCopy(blob, writer, bad); refused.push("made"); } catch (e) { refused.push(e.message); }
       }
       return { bytes: closed ? Array.from(whole) : [], progress, probe: await p.probeWebVideo(blob), refused };`,
    );
    const out = fixture("copy.mp4");
    writeFileSync(out, Uint8Array.from(answer.bytes));
    expect(answer.progress).toBe(1);
    expect(answer.probe).toEqual({ width: 160, height: 90, fps: 30 });
    expect(answer.refused).toEqual(["A copy's width and height must be even numbers.", "A copy's frame rate must be above zero.", "A copy's bitrates must be above zero."]);
    expect(Math.abs(durationOf(out) - 10)).toBeLessThan(0.2);
    const keys = execFileSync("ffprobe", ["-v", "error", "-select_streams", "v:0", "-skip_frame", "nokey", "-show_entries", "frame=pts_time", "-of", "csv=p=0", out]).toString().trim().split("\n").map(Number);
    expect(keys.map((time) => Math.round(time))).toEqual([0, 2, 4, 6, 8]);
    expect(execFileSync("ffprobe", ["-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name", "-of", "csv=p=0", out]).toString().trim()).toBe("h264");
    // Fragments: the movie's samples travel in "moof" boxes.
    expect(readFileSync(out).includes(Buffer.from("moof"))).toBe(true);
  });
});

describe("combining takes in the browser", () => {
  it("cuts a camera take longer than the screen to the screen's length, with the camera where the arrangement puts it", async () => {
    const answer = await page.evaluate(`(async () => {
      const get = async (name) => (await fetch("/fixtures/" + name)).blob();
      const arrangement = { width: 320, height: 180, screen: { x: 0, y: 0, width: 320, height: 180 }, camera: { x: 200, y: 100, width: 100, height: 60 }, cameraCrop: { x: 0, y: 0, width: 1, height: 1 } };
      const progress = [];
      const { bytes, ext } = await window.pipeline.combineWithWebCodecs(await get("screen.mp4"), await get("camera.webm"), arrangement, { onProgress: (f) => progress.push(f) });
      return { bytes: Array.from(bytes), ext, last: progress.at(-1) };
    })()`) as { bytes: number[]; ext: string; last: number };
    expect(answer.ext).toBe("mp4");
    expect(answer.last).toBe(1);
    const out = fixture("combined.mp4");
    writeFileSync(out, Uint8Array.from(answer.bytes));
    expect(Math.abs(durationOf(out) - 3)).toBeLessThan(0.15);
    // The camera's red inside its rectangle, the screen's grey outside it; the camera's sound is heard.
    const pixel = (x: number, y: number) => [...execFileSync("ffmpeg", ["-v", "error", "-ss", "1.5", "-i", out, "-frames:v", "1", "-vf", `format=rgb24,crop=2:2:${x}:${y}`, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"])];
    const [r, g] = pixel(250, 130);
    expect(r).toBeGreaterThan(180);
    expect(g).toBeLessThan(80);
    expect(Math.abs(pixel(50, 50)[0]! - 128)).toBeLessThan(25);
    expect(levelBetween(out, 1, 2)).toBeGreaterThan(-25);
  });
});

describe("combining a take outside the program", () => {
  it("writes the combined take beside a file of that name under the next free name, with the extension of what it made", async () => {
    const answer = await page.evaluate(`(async () => {
      const { library } = await import(${JSON.stringify("/@fs" + new URL("../../web/library/library.ts", import.meta.url).pathname)});
      const take = await import(${JSON.stringify("/@fs" + new URL("../../web/recording/layouts/combine-take.ts", import.meta.url).pathname)});
      take.registerBrowserCombiner(window.pipeline.combineWithWebCodecs);
      const lib = library();
      await lib.mkdir("Recordings/Takes");
      for (const name of ["screen.mp4", "camera.webm"]) await lib.writeBlob("Recordings/Takes/" + name, await (await fetch("/fixtures/" + name)).blob());
      await lib.writeBlob("Recordings/Video/Demo.mp4", new Blob(["taken"]));
      const arrangement = { width: 320, height: 180, screen: { x: 0, y: 0, width: 320, height: 180 }, camera: { x: 200, y: 100, width: 100, height: 60 }, cameraCrop: { x: 0, y: 0, width: 1, height: 1 } };
      const progress = [];
      const path = await take.combineTake("Recordings/Takes/screen.mp4", "Recordings/Takes/camera.webm", arrangement, "Recordings/Video", "Demo", { onProgress: (f) => progress.push(f) });
      const size = (await lib.readBlob(path)).size;
      return { path, size, offered: take.canCombine(), first: progress[0], last: progress.at(-1) };
    })()`) as { path: string; size: number; offered: boolean; first: number; last: number };
    expect(answer).toMatchObject({ path: "Recordings/Video/Demo (2).mp4", offered: true, first: 0, last: 1 });
    expect(answer.size).toBeGreaterThan(1000);
  });
});

describe("VP9 with an unspecified level", () => {
  it("decodes a 1920 × 1080 stream whose level byte says 00 as level 40", async () => {
    const answer = await inPage<{ codec: string; fixed: string; takes: boolean[]; plain: boolean; decodes: boolean; tiles: number }>(
      "level00.mp4",
      `const plain = (await VideoDecoder.isConfigSupported({ codec: "vp09.00.00.08", codedWidth: 1920, codedHeight: 1080 })).supported;
       const input = p.openInput(blob);
       const track = await input.getPrimaryVideoTrack();
       const codec = await track.getCodecParameterString();
       const decodes = await track.canDecode();
       input.dispose();
       // Pictures come out: the sprite of the half second has its tiles.
       const { thumbs } = await p.drawThumbs(blob);
       const takes = ["vp09.00.00.08", "vp09.02.00.10.01", "vp09.00.40.08"].map((text) => p.Vp9LevelDecoder.supports("vp9", { codec: text }));
       return { codec, fixed: p.withVp9Level("vp09.00.00.08.01.02.02.02.00", 1920, 1080), takes, plain, decodes, tiles: thumbs.count };`,
    );
    // The file's stream reads as level 40, and a codec text that still says 00 is given 40.
    expect(answer.codec).toMatch(/^vp09\.00\.40\./);
    expect(answer.fixed).toBe("vp09.00.40.08.01.02.02.02.00");
    expect(answer.takes).toEqual([true, true, false]);
    expect(answer.decodes).toBe(true);
    expect(answer.tiles).toBe(2);
    // Only the decoder's own check stood in the way: the webview refuses the level as written.
    expect(answer.plain).toBe(false);
  });

  it.each([
    [176, 144, "10"],
    [1280, 720, "31"],
    [1920, 1080, "40"],
    [3840, 2160, "50"],
    [8192, 4352, "60"],
    [16384, 8704, "62"],
  ])("gives %i × %i level %s", async (width, height, level) => {
    expect(await page.evaluate(`window.pipeline.vp9Level(${width}, ${height})`)).toBe(level);
  });
});

describe("previews in the browser", () => {
  it("measures peaks within one step of the sidecar's", async () => {
    const peaks = await inPage<number[]>("timed.mp4", `return Array.from(await p.peaksWithWebCodecs(blob));`);
    const pcm = execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-i", fixture("timed.mp4"), "-map", "0:a:0", "-ac", "1", "-ar", "8000", "-c:a", "pcm_s16le", "-f", "s16le", "-"], { maxBuffer: 64 << 20 });
    const builder = new PcmPeaks(8000);
    builder.push(new Uint8Array(pcm));
    const sidecar = [...builder.finish()];
    expect(Math.abs(peaks.length - sidecar.length)).toBeLessThanOrEqual(2);
    // Away from the ends, where the encoder's ramps fall differently into windows.
    const far = sidecar.slice(5, -5).map((value, i) => Math.abs(value - peaks[i + 5]!));
    expect(Math.max(...far)).toBeLessThanOrEqual(1);
  });

  it.each([
    ["ten.mp4", 10_000_000, 40, 3],
    ["long.mp4", 600_000_000, 300, 19],
    ["short.mp4", 400_000, 2, 1],
  ])("draws the sprite of %s in tiles of 128 × 72, planned for its length", async (name, duration, taken, rows) => {
    const answer = await inPage<{ thumbs: { interval: number; count: number; rows: number }; width: number; height: number }>(
      name,
      `const { image, thumbs } = await p.thumbsWithWebCodecs(blob, ${duration});
       const bitmap = await createImageBitmap(image);
       return { thumbs, width: bitmap.width, height: bitmap.height };`,
    );
    expect([answer.width, answer.height]).toEqual([16 * 128, rows * 72]);
    expect(answer.thumbs.rows).toBe(rows);
    // 41, 301 and 5 tiles planned (a 0.4 s file plans as 1 s); tiles stop at the file's end.
    expect(answer.thumbs.count).toBe(taken);
  });

  it("lets the thumbnail worker go 30 s after its last answer, and starts it again for the next request", async () => {
    // The page's clock is driven by the test, so the wait costs nothing and doesn't hang on the machine's speed.
    const timed = await browser.newPage();
    try {
      await timed.clock.install();
      await timed.route("**/fixtures/*", (route) => route.fulfill({ path: fixture(decodeURIComponent(new URL(route.request().url()).pathname.split("/").pop()!)) }));
      await timed.goto(`${inject("sources")}/index.html`);
      const sprite = () =>
        timed.evaluate(`(async () => {
          const { thumbsWithWebCodecs } = await import(${JSON.stringify(module("browser/thumbs"))});
          return (await thumbsWithWebCodecs(await (await fetch("/fixtures/short.mp4")).blob(), 400000)).thumbs.count;
        })()`);
      const thumbWorkers = () => timed.workers().filter((w) => w.url().includes("thumbs-worker"));
      expect(await sprite()).toBe(2);
      expect(thumbWorkers()).toHaveLength(1);
      const ended = thumbWorkers()[0]!.waitForEvent("close", { timeout: 20_000 });
      await timed.clock.runFor(29_000);
      expect(thumbWorkers()).toHaveLength(1);
      await timed.clock.runFor(2_000);
      await ended;
      expect(thumbWorkers()).toHaveLength(0);
      expect(await sprite()).toBe(2);
      expect(thumbWorkers()).toHaveLength(1);
    } finally {
      await timed.close();
    }
  });

  it("keeps peaks and thumbnails in the browser cache and reads them back", async () => {
    const answer = await inPage<{ first: number; again: number; marker: number[] }>(
      "ten.mp4",
      `const root = await navigator.storage.getDirectory();
       const { library } = await import(${JSON.stringify("/@fs" + new URL("../../web/library/library.ts", import.meta.url).pathname)});
       await library().writeBlob("Recordings/Video/ten.mp4", blob);
       const first = await p.browserThumbs("Recordings/Video/ten.mp4", 10000000);
       const names = [];
       for await (const name of (await root.getDirectoryHandle("previews")).keys()) names.push(name);
       const json = names.find((n) => n.endsWith(".thumbs.json"));
       // Changed behind the cache's back: a second request answers what the cache holds.
       await p.writeCached(json, JSON.stringify({ ...first.record, count: 7 }));
       const again = await p.browserThumbs("Recordings/Video/ten.mp4", 10000000);
       const peaksName = json.replace(".thumbs.json", ".peaks");
       await p.writeCached(peaksName, new Uint8Array([1, 2, 3]));
       const marker = Array.from(await p.browserPeaks("Recordings/Video/ten.mp4"));
       return { first: first.record.count, again: again.record.count, marker };`,
    );
    expect(answer.first).toBeGreaterThan(30);
    expect(answer.again).toBe(7);
    expect(answer.marker).toEqual([1, 2, 3]);
  });
});
