/// <reference types="node" />
// Exporting projects with the real sidecar into real folders: scenes joined
// with a dissolve, music ducked under speech, captions and chapters; the
// encoder falling back; missing media, a cancel, and a hostile project file.
import { existsSync, mkdirSync, readdirSync, readFileSync } from "node:fs";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { sidecarChildren } from "../../base/ffmpeg/testing/node-shell";
import { installHost, type PageHost } from "../recording/testing/page-host";
import { chain, project, S, scene, track, videoAsset } from "../project/testing/fixtures";
import type { Asset, Project } from "../project/model";
import { describe as about, lavfiClip, level, pixelAt, tone } from "./testing/media";

type Page = typeof import("./export-project") & typeof import("./export-job");

let host: PageHost;
let page: Page;
const abs = (path: string) => host.files.abs(path);

const audioAsset = (id: string, seconds: number): Asset => ({ id, kind: "audio", name: `${id}.m4a`, local: { path: `Recordings/Audio/${id}.m4a` }, hasAudio: true, duration: seconds * S });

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
  return p;
}

beforeAll(async () => {
  host = installHost();
  mkdirSync(abs("Recordings/Video"), { recursive: true });
  mkdirSync(abs("Recordings/Audio"), { recursive: true });
  await lavfiClip(abs("Recordings/Video/red.mp4"), 3, { color: "red", tone: 440 });
  await lavfiClip(abs("Recordings/Video/blue.mp4"), 2, { color: "blue", silent: true });
  await tone(abs("Recordings/Audio/music.m4a"), 10, 1000);
  vi.resetModules();
  const modules = await Promise.all([import("./export-project"), import("./export-job")]);
  page = Object.assign({}, ...modules) as Page;
}, 120_000);
afterAll(() => host?.uninstall());

const exported = () => (existsSync(abs("Recordings/Video/Exported")) ? readdirSync(abs("Recordings/Video/Exported")).sort() : []);
const workLeft = () => (existsSync(abs("render.work")) ? readdirSync(abs("render.work")) : []);

describe("exporting a project with the real sidecar", () => {
  it("joins the scenes with the dissolve, ducks the music under speech and adds captions, chapters and side files", async () => {
    const stages: string[] = [];
    const fractions: number[] = [];
    const result = await page.exportProject(showProject(), showProject().bakes[0]!, {
      onProgress: (p) => {
        stages.push(p.stage);
        fractions.push(p.fraction);
      },
    });
    expect(result.path).toBe("Recordings/Video/Exported/Intro- final-.mp4");
    expect(stages).toEqual(expect.arrayContaining(["Getting ready", "Drawing titles, images and cards", "Exporting part 1 of 2", "Exporting part 2 of 2", "Putting it together", "Done"]));
    expect(fractions.every((f, i) => i === 0 || f >= fractions[i - 1]! - 1e-9)).toBe(true);

    const file = abs(result.path);
    const info = await about(file);
    expect(info).toMatch(/Duration: 00:00:04\.(0\d|1)/);
    expect(info).toMatch(/Video: h264/);
    expect(info).toMatch(/Audio: aac/);
    expect(info).toMatch(/Stream #0:2\[0x3\]\(eng\): Subtitle: mov_text/);
    expect(info).toMatch(/Chapter #0:0: start 0\.000000, end 2\.000000\s+Metadata:\s+title\s+: Opening; #1/);
    // The dissolve: red alone at first, blue alone at the end, both halfway through the overlap.
    const [r0, , b0] = await pixelAt(file, 0.5);
    const [r1, , b1] = await pixelAt(file, 3.8);
    const [rm, , bm] = await pixelAt(file, 2.5);
    expect(r0).toBeGreaterThan(200);
    expect(b0).toBeLessThan(50);
    expect(b1).toBeGreaterThan(200);
    expect(r1).toBeLessThan(50);
    expect(rm).toBeGreaterThan(60);
    expect(bm).toBeGreaterThan(60);
    // Under the tone of the first scene the music is lowered to a fifth; under the silent second it is whole.
    const under = await level(file, 0.3, 1.7, 1000);
    const alone = await level(file, 3.3, 3.9, 1000);
    expect(alone).toBeGreaterThan(-30);
    expect(alone - under, `music ${under} dB under speech, ${alone} dB alone`).toBeGreaterThanOrEqual(9);

    const chapters = JSON.parse(readFileSync(`${file}.chapters.json`, "utf8"));
    expect(chapters).toEqual({ title: "Intro", duration: 4 * S, chapters: [{ at: 0, title: "Opening; #1" }, { at: 2 * S, title: "Second" }] });
    expect(readFileSync(`${file}.captions.vtt`, "utf8")).toContain("00:00:00.200 --> 00:00:01.500\nHello there");
    expect(JSON.parse(readFileSync(`${file}.caption-tracks.json`, "utf8"))).toEqual([{ language: "en", label: "English", vtt: expect.stringContaining("Hello there") }]);
    expect(workLeft()).toEqual([]);

    // A second export takes the next free name.
    const again = await page.exportProject(showProject(), showProject().bakes[0]!);
    expect(again.path).toBe("Recordings/Video/Exported/Intro- final- (2).mp4");
  }, 180_000);

  it("in a fresh page falls back from the GPU encoders, which fail here, on the first section and uses the one that worked after", async () => {
    vi.resetModules();
    const fresh = await import("./export-project");
    const before = host.shell.spawned.length;
    await fresh.exportProject(showProject(), showProject().bakes[0]!);
    const encodersOf = (section: string) =>
      host.shell.spawned
        .slice(before)
        .filter((args) => args.at(-1)!.endsWith(section))
        .map((args) => args[args.indexOf("-c:v") + 1]);
    expect(encodersOf("section-0.mp4")).toEqual(["h264_nvenc", "h264_vaapi", "libx264"]);
    expect(encodersOf("section-1.mp4")).toEqual(["libx264"]);
  }, 180_000);

  it("fails before any run when media is missing, and reports a path outside the library as missing", async () => {
    const p = showProject();
    p.assets = p.assets.map((a) => (a.id === "blue" ? { ...a, local: { path: "Recordings/Video/gone.mp4" } } : a.id === "red" ? { ...a, local: { path: "../x" } } : a));
    const before = host.shell.spawned.length;
    await expect(page.exportProject(p, p.bakes[0]!)).rejects.toThrow("Some media is missing: red.mp4, blue.mp4.");
    expect(host.shell.spawned.length).toBe(before);
  });

  it("says so when a cancel stops it mid-section, leaving nothing in Exported, no work folder and no sidecar", async () => {
    const before = exported();
    const p = showProject();
    p.bakes[0]!.video.quality = "high";
    const job = page.exportJob;
    const done = job.start(p, p.bakes[0]!);
    await vi.waitFor(() => expect(job.state.progress?.stage).toMatch(/Exporting part/), { timeout: 60_000, interval: 20 });
    job.cancel();
    await done;
    expect(job.state.error).toBe("Cancelled.");
    expect(job.state.running).toBe(false);
    expect(exported()).toEqual(before);
    expect(workLeft()).toEqual([]);
    expect(sidecarChildren()).toEqual([]);
  }, 120_000);

  it("refuses to start an export while the project has an error", async () => {
    const p = showProject();
    p.flow.start = "gone";
    const before = host.shell.spawned.length;
    await page.exportJob.start(p, p.bakes[0]!);
    expect(page.exportJob.state.error).toBeTruthy();
    expect(page.exportJob.state.running).toBe(false);
    expect(host.shell.spawned.length).toBe(before);
  });

  it("keeps a hostile project's values out of the graph and its files inside the work folder", async () => {
    const p = showProject();
    p.settings.background = "#000,movie=/etc/hostname";
    p.soundtracks = [];
    p.captions = [];
    const s1 = p.flow.nodes[0] as import("../project/model").SceneStep;
    s1.id = "../../escape\nfile '/etc/passwd'";
    s1.timeline.video[0]!.id = "../tr\n";
    p.flow.start = s1.id;
    p.bakes[0]!.fileName = ".x";
    const before = host.shell.spawned.length;
    const result = await page.exportProject(p, p.bakes[0]!);
    expect(result.path).toMatch(/^Recordings\/Video\/Exported\/Intro( \(\d+\))?\.mp4$/);
    const args = host.shell.spawned.slice(before).flat().join(" ");
    expect(args).not.toContain("movie=");
    expect(args).not.toContain("/etc/passwd");
    expect(existsSync(abs("escape"))).toBe(false);

    const damaged = showProject();
    damaged.flow.nodes[0]!.exits = {};
    (damaged.flow.nodes[0] as import("../project/model").SceneStep).timeline.video[0]!.items[0]!.opacity = Infinity;
    await expect(page.exportProject(damaged, damaged.bakes[0]!)).rejects.toThrow("This project file is damaged.");
  }, 180_000);

  it("clears what a killed export left in the work area before the next", async () => {
    mkdirSync(abs("render.work/left-over"), { recursive: true });
    await page.exportProject(showProject(), showProject().bakes[0]!);
    expect(workLeft()).toEqual([]);
  }, 180_000);
});
