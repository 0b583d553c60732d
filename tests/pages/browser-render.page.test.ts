/// <reference types="node" />
// Projects rendered by the webview's own codecs in a real Chromium, into the
// browser's library, read back by ffmpeg: the length, the two scenes' colours,
// the subtitle track and the chapters; chapters in an indexed MP4 and a WebM
// head too small for them; a size this browser can't encode; a sound at twice
// the speed; a cancel that leaves nothing behind; a shared scene over its
// background picture and a background sound copied alone; looks drawn alike
// by an SVG filter and on the pixels.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import { lavfiClip, level, pixelAt, tone } from "../../web/editing/export/testing/media";
import type { Asset, Project } from "../../web/editing/project/model";
import { chain, project, S, scene, track, videoAsset } from "../../web/editing/project/testing/fixtures";
import { launch } from "./browser";

let browser: Browser;
let page: Page;
const folder = mkdtempSync(join(tmpdir(), "velmora-render-"));
const fixture = (name: string) => join(folder, name);
const module = (path: string) => "/@fs" + new URL(`../../web/${path}.ts`, import.meta.url).pathname;

const audioAsset = (id: string, seconds: number, extra: Partial<Asset> = {}): Asset => ({ id, kind: "audio", name: `${id}.m4a`, local: { path: `Recordings/Audio/${id}.m4a` }, hasAudio: true, duration: seconds * S, ...extra });

/** Two scenes of clips joined by a 1 s dissolve, music under both, captions and chapters. */
function showProject(): Project {
  const first = scene("s1", [track("V1", [{ id: "c1", asset: "red", duration: 3 * S }])], [], { name: "Opening; #1", chapter: true, transitionOut: { kind: "dissolve", duration: S } });
  const second = scene("s2", [track("V1", [{ id: "c2", asset: "blue", duration: 2 * S }])], [], { name: "Second", chapter: true });
  const p = project(chain([first, second]), {
    name: "Intro",
    assets: [videoAsset("red", 3, { width: 320, height: 180 }), videoAsset("blue", 2, { width: 320, height: 180, hasAudio: false }), audioAsset("music", 10)],
    captions: [{ id: "cap", language: "en", label: "English", byAsset: {}, byScene: { s1: [{ id: "q1", start: 200_000, end: 1_500_000, text: "Hello there" }] } }],
    soundtracks: [{ id: "bg", asset: "music", sourceIn: 0, startWith: "s1", endWith: ["s2"], loop: true, whileWaiting: "play", volume: 1, duck: 0.2 }],
  });
  p.settings = { width: 320, height: 180, fps: 30, background: "#000000" };
  p.bakes[0]!.video = { width: 320, height: 180, fps: 30, quality: "draft" };
  p.bakes[0]!.fileName = "{project}: final?";
  p.bakes[0]!.chapters = true;
  return p;
}

/** One scene playing the gapped tone at twice its speed for 10 s. */
function fastProject(): Project {
  const only = scene("fast", [track("V1", [])], [track("A1", [{ id: "snd", kind: "sound", asset: "gapped", duration: 10 * S, speed: 2 }])]);
  const p = project([only], { name: "Fast", assets: [audioAsset("gapped", 30)] });
  p.settings = { width: 160, height: 90, fps: 30, background: "#000000" };
  p.bakes[0]!.video = { width: 160, height: 90, fps: 30, quality: "draft" };
  return p;
}

const run = <T>(body: string): Promise<T> => page.evaluate(`(async () => { const r = window.render; ${body} })()`) as Promise<T>;

/** A library file's bytes, copied out of the browser into the test's folder. */
async function copyOut(path: string, name: string): Promise<string> {
  const base64 = await run<string>(`
    const bytes = new Uint8Array(await (await r.library().readBlob(${JSON.stringify(path)})).arrayBuffer());
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);`);
  writeFileSync(fixture(name), Buffer.from(base64, "base64"));
  return fixture(name);
}

/** The names in the Exported folder, side files too. */
const exported = () =>
  run<string[]>(`
    let dir = await navigator.storage.getDirectory();
    for (const part of ["library", "Recordings", "Video", "Exported"]) dir = await dir.getDirectoryHandle(part);
    const names = [];
    for await (const handle of dir.values()) names.push(handle.name);
    return names.sort();`);
const probe = (path: string, entries: string) => execFileSync("ffprobe", ["-v", "error", ...entries.split(" "), "-of", "json", path]).toString();

beforeAll(async () => {
  await lavfiClip(fixture("red.mp4"), 3, { color: "red", tone: 440 });
  await lavfiClip(fixture("blue.mp4"), 2, { color: "blue", silent: true });
  await tone(fixture("music.m4a"), 10, 1000);
  // Loud for 19 s, silent for 1 s, loud again: at twice the speed the gap is heard from 9.5 s to 10 s.
  execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:d=30:sample_rate=48000", "-af", "volume=enable='between(t,19,20)':volume=0", "-c:a", "aac", "-ac", "2", fixture("gapped.m4a")]);
  browser = await launch();
  page = await browser.newPage();
  page.on("console", (m) => process.env.RENDER_TEST_LOG && console.log(m.text()));
  await page.route("**/fixtures/*", (route) => route.fulfill({ path: fixture(decodeURIComponent(new URL(route.request().url()).pathname.split("/").pop()!)) }));
  await page.goto(`${inject("sources")}/index.html`);
  const modules = ["library/library", "editing/browser/render/render-project", "editing/browser/render/output", "editing/browser/render/render-frames", "editing/browser/render/compose", "editing/browser/render/render-section", "editing/export/export-job", "editing/player/render-plan"];
  await page.evaluate(`Promise.all([${modules.map((m) => `import(${JSON.stringify(module(m))})`).join(",")}]).then((ms) => { window.render = Object.assign({}, ...ms); })`);
  await run(`
    const lib = r.library();
    for (const [name, path] of [["red.mp4", "Recordings/Video/red.mp4"], ["blue.mp4", "Recordings/Video/blue.mp4"], ["music.m4a", "Recordings/Audio/music.m4a"], ["gapped.m4a", "Recordings/Audio/gapped.m4a"]]) {
      await lib.mkdir(path.slice(0, path.lastIndexOf("/")));
      await lib.writeBlob(path, await (await fetch("/fixtures/" + name)).blob());
    }`);
}, 240_000);
afterAll(async () => {
  await browser?.close();
  if (!process.env.RENDER_KEEP) rmSync(folder, { recursive: true, force: true });
  else console.log(folder);
});

describe("rendering a project in the browser", () => {
  it("lands in the library as WebM of the plan's length, with both scenes, the subtitle track, chapters and side files", async () => {
    const p = showProject();
    const answer = await run<{ path: string; warnings: string[]; stages: string[]; fractions: number[] }>(`
      const stages = [], fractions = [];
      const result = await r.renderProjectInBrowser(${JSON.stringify(p)}, ${JSON.stringify(p.bakes[0])}, { onProgress: (s) => { if (stages.at(-1) !== s.stage) stages.push(s.stage); fractions.push(s.fraction); } });
      return { ...result, stages, fractions };`);
    expect(answer.path).toBe("Recordings/Video/Exported/Intro- final-.webm");
    expect(answer.warnings).toEqual([]);
    expect(answer.stages).toEqual(["Getting ready", "Loading media", "Drawing titles, images and cards", "Exporting part 1 of 2", "Exporting part 2 of 2", "Putting it together", "Done"]);
    expect(answer.fractions.every((f, i) => i === 0 || f >= answer.fractions[i - 1]! - 1e-9)).toBe(true);
    expect(await exported()).toEqual(["Intro- final-.webm", "Intro- final-.webm.captions.vtt", "Intro- final-.webm.caption-tracks.json", "Intro- final-.webm.chapters.json"].sort());

    const file = await copyOut(answer.path, "intro.webm");
    const info = JSON.parse(probe(file, "-show_entries format=duration:stream=codec_name,codec_type:stream_tags=language,title -show_chapters"));
    // 3 s and 2 s overlapping by the 1 s dissolve: 4 s, give or take a frame.
    expect(Math.abs(Number(info.format.duration) - 4)).toBeLessThanOrEqual(1 / 30 + 0.01);
    expect(info.streams.map((s: { codec_name: string }) => s.codec_name)).toEqual(["vp9", "opus", "webvtt"]);
    expect(info.streams[2].tags).toMatchObject({ language: "eng", title: "English" });
    expect(info.chapters.map((c: { start_time: string; end_time: string; tags: { title: string } }) => [Number(c.start_time), Number(c.end_time), c.tags.title])).toEqual([
      [0, 2, "Opening; #1"],
      [2, 4, "Second"],
    ]);
    // Red alone at first, blue alone at the end, both halfway through the dissolve.
    const [r0, , b0] = await pixelAt(file, 0.5);
    const [rm, , bm] = await pixelAt(file, 2.5);
    const [r1, , b1] = await pixelAt(file, 3.8);
    expect([r0 > 180, b0 < 60, b1 > 180, r1 < 60]).toEqual([true, true, true, true]);
    expect([rm > 60 && rm < 200, bm > 60 && bm < 200]).toEqual([true, true]);
    // The clip's tone, then the music ducked under it, then the music alone.
    expect(await level(file, 0.5, 1.5, 440)).toBeGreaterThan(-30);
    expect(await level(file, 3.2, 3.9, 1000)).toBeGreaterThan(await level(file, 0.5, 1.5, 1000));
  });

  it("is what the page's export job runs outside the program", async () => {
    const p = fastProject();
    p.name = "Through the job";
    const state = await run<{ result: { path: string } | null; error: string | null; running: boolean }>(`
      await r.exportJob.start(${JSON.stringify(p)}, ${JSON.stringify(p.bakes[0])});
      return { ...r.exportJob.state };`);
    expect(state).toMatchObject({ error: null, running: false, result: { path: "Recordings/Video/Exported/Through the job.webm" } });
  });

  it("plays a sound at speed 2 for 10 s from 20 s of its source", async () => {
    const p = fastProject();
    const { path } = await run<{ path: string }>(`return r.renderProjectInBrowser(${JSON.stringify(p)}, ${JSON.stringify(p.bakes[0])});`);
    const file = await copyOut(path, "fast.webm");
    // The source's silence from 19 s to 20 s is heard at 9.5 s to 10 s, and nowhere before.
    expect(await level(file, 8.6, 9.4)).toBeGreaterThan(-30);
    expect(await level(file, 9.58, 9.95)).toBeLessThan(-50);
    expect(await level(file, 4, 5)).toBeGreaterThan(-30);
  });

  it("refuses a size this browser can't encode", async () => {
    const p = showProject();
    p.bakes[0]!.fileName = "{project} refused";
    const refusal = await run<string>(`try { await r.renderProjectInBrowser(${JSON.stringify(p)}, ${JSON.stringify(p.bakes[0])}, { height: 36866 }); return "rendered"; } catch (e) { return e.message; }`);
    expect(refusal).toMatch(/it can't encode video at 65540 × 36866\. .* Or pick a smaller size\.$/);
    expect((await exported()).filter((name) => name.includes("refused"))).toEqual([]);
  });

  it("leaves no file when cancelled", async () => {
    const p = showProject();

    p.bakes[0]!.fileName = "{project} cancelled";
    const cancelled = await run<string>(`
      const stop = new AbortController();
      try {
        await r.renderProjectInBrowser(${JSON.stringify(p)}, ${JSON.stringify(p.bakes[0])}, { signal: stop.signal, onProgress: (s) => { if (s.stage.startsWith("Exporting") && s.fraction > 0.3) stop.abort(new DOMException("Cancelled.", "AbortError")); } });
        return "rendered";
      } catch (e) { return e.message; }`);
    expect(cancelled).toBe("Cancelled.");
    expect((await exported()).filter((name) => name.includes("cancelled"))).toEqual([]);
  });
});

describe("shared sections", () => {
  it("renders one scene over its background picture as H.264 in fragments, and copies a background sound on its own", async () => {
    const p = showProject();
    p.assets.push({ id: "wall", kind: "video", name: "blue.mp4", local: { path: "Recordings/Video/blue.mp4" }, hasAudio: false, duration: 2 * S, width: 320, height: 180 });
    const first = p.flow.nodes[0]!;
    // The clip shrunk into the top left corner, the background video showing around it.
    (first as { timeline: { video: { items: { transform?: unknown }[] }[] } }).timeline.video[0]!.items[0]!.transform = { x: 0, y: 0, width: 0.5, height: 0.5, fit: "cover" };
    const under = [{ soundtrack: "bg", asset: "wall", kind: "video", fit: "cover", loop: true, position: 0, hold: 0 }];
    const answer = await run<{ fractions: number[] }>(`
      const fractions = [];
      const p = ${JSON.stringify(p)};
      await r.renderSectionInBrowser(p, p.flow.nodes[0], { width: 320, height: 180, fps: 30 }, ${JSON.stringify(under)}, { output: "section.mp4", onProgress: (f) => fractions.push(f) });
      await r.copySoundInBrowser("Recordings/Audio/music.m4a", "music-copy.mp4", { kbps: 96 });
      return { fractions: [fractions[0], fractions.at(-1)] };`);
    expect(answer.fractions[1]).toBe(1);
    const section = await copyOut("section.mp4", "section.mp4");
    const info = JSON.parse(probe(section, "-show_entries format=duration:stream=codec_name"));
    expect(info.streams.map((s: { codec_name: string }) => s.codec_name)).toEqual(["h264", "opus"]);
    expect(Math.abs(Number(info.format.duration) - 3)).toBeLessThan(0.1);
    // Fragments: a movie fragment box follows the movie box.
    expect(readFileSync(section).includes("moof")).toBe(true);
    const [r0, , b0] = await pixelAt(section, 1, 0.25, 0.25);
    const [r1, , b1] = await pixelAt(section, 1, 0.75, 0.75);
    expect([r0 > 180, b0 < 60, b1 > 180, r1 < 60]).toEqual([true, true, true, true]);
    expect(await level(section, 0.5, 1.5, 440)).toBeGreaterThan(-30);

    const copy = await copyOut("music-copy.mp4", "music-copy.mp4");
    const sound = JSON.parse(probe(copy, "-show_entries format=duration:stream=codec_name,channels,sample_rate"));
    expect(sound.streams).toEqual([{ codec_name: "opus", channels: 2, sample_rate: "48000" }]);
    expect(Math.abs(Number(sound.format.duration) - 10)).toBeLessThan(0.1);
  });
});

describe("chapters in the container", () => {
  /** A 2 s scene of plain background rendered through a target with chapters; answers whether they were lost. */
  const writeWithChapters = (path: string, container: "mp4" | "webm", video: string, marks: number, reserved: number) => {
    const p = project([scene("plain", [track("V1", [{ kind: "title", duration: 2 * S, text: "Chapters" }])])], { name: "Plain" });
    return run<boolean>(`
      const marks = (n) => Array.from({ length: n }, (_, i) => ({ at: i * 5000, title: "Chapter " + (i + 1) }));
      const writer = await r.openRenderWriter(${JSON.stringify(path)});
      const target = r.renderTarget(writer, { container: ${JSON.stringify(container)}, chapters: { title: "Test", marks: marks(${marks}), duration: 2000000 }, reserveFor: { title: "Test", marks: marks(${reserved}), duration: 2000000 } });
      const p = ${JSON.stringify(p)};
      const media = { videos: new Map(), sounds: new Map(), pictures: new Map(), close: async () => {} };
      await r.renderFrames({ project: p, show: r.plainSceneShow(p), size: { width: 320, height: 180, fps: 30 }, format: { container: ${JSON.stringify(container)}, video: ${JSON.stringify(video)}, audio: "opus" },
        media, silent: new Set(), filters: true, videoKbps: 500, audioKbps: 64, target });
      return target.chaptersLost();`);
  };

  const chapterCount = (file: string) => JSON.parse(probe(file, "-show_chapters")).chapters.length as number;

  it("keeps 255 of 300 chapters in an indexed MP4 with H.264 and Opus, which ffmpeg lists", async () => {
    expect(await writeWithChapters("chapters.mp4", "mp4", "avc", 300, 300)).toBe(false);
    const file = await copyOut("chapters.mp4", "chapters.mp4");
    expect(execFileSync("ffprobe", ["-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", file]).toString().split("\n").filter(Boolean)).toEqual(["h264", "opus"]);
    expect(chapterCount(file)).toBe(255);
  });

  it.each([
    [3, 3, false, 3],
    [40, 3, true, 0],
  ])("writes %i WebM chapters into room for %i: lost %s, ffmpeg lists %i", async (marks, reserved, lost, listed) => {
    const name = `chapters-${marks}.webm`;
    expect(await writeWithChapters(name, "webm", "vp9", marks, reserved)).toBe(lost);
    const file = await copyOut(name, name);
    expect(chapterCount(file)).toBe(listed);
    expect(Math.abs(Number(JSON.parse(probe(file, "-show_entries format=duration")).format.duration) - 2)).toBeLessThan(0.1);
  });
});

describe("looks on the canvas", () => {
  /** A picture whose left half is key green and right half red and blue stripes, drawn with a look by the filter path and by the pixel path. */
  it("draws blur, key and colour changes alike as an SVG filter and on the pixels", async () => {
    const look = { blur: 40, key: { color: "#00ff00", strength: 60 }, adjust: { brightness: 30, contrast: 20, saturation: -50, warmth: 40 } };
    const p = project([scene("looks", [track("V1", [{ id: "pic", kind: "image", asset: "stripes", duration: S, look, transform: { x: 0, y: 0, width: 1, height: 1, fit: "cover" } }])])], {
      assets: [{ id: "stripes", kind: "image", name: "stripes.png", local: { path: "Images/stripes.png" } }],
    });
    p.settings = { width: 160, height: 90, fps: 30, background: "#202020" };
    const answer = await run<{ filtered: number; plain: number; keyedLeft: number[]; ids: string[] }>(`
      const picture = new OffscreenCanvas(160, 90);
      const draw = picture.getContext("2d");
      draw.fillStyle = "#00ff00"; draw.fillRect(0, 0, 80, 90);
      for (let x = 80; x < 160; x += 10) { draw.fillStyle = x % 20 ? "#e02020" : "#2020e0"; draw.fillRect(x, 0, 10, 90); }
      const media = { videos: new Map(), sounds: new Map(), pictures: new Map([["stripes", await createImageBitmap(picture)]]), close: async () => {} };
      const p = ${JSON.stringify(p)};
      const pixels = async (project, filters) => {
        const composer = new r.Composer(project, { width: 160, height: 90 }, media, filters);
        await composer.draw(r.frameLayers(project, r.plainSceneShow(project), 0, { width: 160, height: 90 }));
        const data = composer.canvas.getContext("2d").getImageData(0, 0, 160, 90).data;
        const ids = [...document.querySelectorAll("filter")].map((f) => f.id);
        await composer.close();
        return { data, ids };
      };
      const filtered = await pixels(p, true);
      const direct = await pixels(p, false);
      const plainProject = structuredClone(p);
      delete plainProject.flow.nodes[0].timeline.video[0].items[0].look;
      const plain = await pixels(plainProject, false);
      const difference = (a, b) => { let sum = 0; for (let i = 0; i < a.length; i++) if (i % 4 !== 3) sum += Math.abs(a[i] - b[i]); return sum / (a.length * 0.75); };
      const at = (d, x, y) => Array.from(d.slice((y * 160 + x) * 4, (y * 160 + x) * 4 + 3));
      return { filtered: difference(filtered.data, direct.data), plain: difference(plain.data, direct.data), keyedLeft: [...at(filtered.data, 20, 45), ...at(direct.data, 20, 45)], ids: filtered.ids };
    `);
    // Both paths agree closely, and both differ plainly from the picture without its look.
    expect(answer.filtered).toBeLessThan(4);
    expect(answer.plain).toBeGreaterThan(20);
    // The green half is keyed out to the background in both.
    for (const channel of answer.keyedLeft) expect(Math.abs(channel - 0x20)).toBeLessThan(12);
    expect(answer.ids).toEqual(["velmora-render-look-1"]);
  });
});
