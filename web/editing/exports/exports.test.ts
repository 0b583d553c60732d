/// <reference types="node" />
// Converting recordings for export with the real sidecar into real folders: the
// formats offered, chapters carried into the MP4, copies used again only while
// they are current and were made from the same file, and a conversion cut short
// leaving nothing that passes for a copy.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, statSync, utimesSync, writeFileSync } from "node:fs";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { ffmpegDirect } from "../../base/ffmpeg/testing/media";
import { installHost, type PageHost } from "../recording/testing/page-host";

type Page = typeof import("./exports");

let host: PageHost;
let page: Page;
const abs = (path: string) => host.files.abs(path);

async function video(path: string, seconds: number, tone: number, size = "160x120"): Promise<void> {
  mkdirSync(abs(path).replace(/\/[^/]+$/, ""), { recursive: true });
  await ffmpegDirect([
    "-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i", `testsrc=d=${seconds}:s=${size}:r=25`, "-f", "lavfi", "-i", `sine=f=${tone}:d=${seconds}`,
    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", abs(path),
  ]);
}
/** The chapter titles of a file, as ffprobe reads them. */
const chapterTitles = (path: string) =>
  (JSON.parse(execFileSync("ffprobe", ["-v", "error", "-show_chapters", "-of", "json", abs(path)]).toString()) as { chapters: { tags?: { title?: string } }[] }).chapters.map((c) => c.tags?.title);
/** Whether the sound is the 440 Hz tone: loud through a narrow band-pass around it. */
async function near440(path: string): Promise<boolean> {
  const { stderr } = await ffmpegDirect(["-hide_banner", "-i", abs(path), "-af", "bandpass=f=440:w=50,astats=measure_perchannel=none", "-f", "null", "-"]);
  return Number(/RMS level dB: (\S+)/.exec(stderr.slice(stderr.lastIndexOf("Overall")))?.[1]) > -30;
}
const visible = (folder: string) => readdirSync(abs(folder)).filter((name) => !name.startsWith("."));

beforeAll(async () => {
  host = installHost();
  await video("Recordings/Video/clip.final.mkv", 4, 440);
  await video("Recordings/Video/a/Talk.mov", 2, 440);
  await video("Recordings/Video/b/Talk.mov", 2, 1500);
  await video("Recordings/Video/long.mkv", 30, 440, "640x360");
  vi.resetModules();
  page = await import("./exports");
}, 180_000);
afterAll(() => host?.uninstall());

describe("the formats offered", () => {
  it.each([
    ["a/x.mp4", "desktop", ["original"]],
    ["a/x.mkv", "desktop", ["mp4", "original"]],
    ["a/x.mov", "mobile", ["mp4", "original"]],
    ["a/x.mkv", "web", ["original"]],
    ["a/x.m4a", "desktop", ["original"]],
    ["a/x.wav", "desktop", ["m4a", "original"]],
    ["a/x.wav", "mobile", ["original"]],
    ["a/x.md", "desktop", ["original"]],
  ] as const)("%s on %s", (path, platform, formats) => expect(page.exportFormats(path, platform)).toEqual(formats));
});

describe("a copy for export", () => {
  const source = "Recordings/Video/clip.final.mkv";
  const target = "Exports/clip.final.mp4";

  it("carries the chapters, is used again while current, and is made again when only the chapters change", async () => {
    writeFileSync(abs(source) + ".chapters.json", JSON.stringify({ title: "clip", duration: 4_000_000, chapters: [{ at: 0, title: "Opening" }, { at: 2_000_000, title: "Second part" }] }));
    expect(await page.exportCopy(source, "original")).toBe(source);
    expect(await page.exportCopy(source, "mp4")).toBe(target);
    expect(chapterTitles(target)).toEqual(["Opening", "Second part"]);
    expect(visible("Exports")).toEqual(["clip.final.mp4"]);

    const made = statSync(abs(target)).mtimeMs;
    expect(await page.exportCopy(source, "mp4")).toBe(target);
    expect(statSync(abs(target)).mtimeMs).toBe(made);

    // Only the chapters change: the copy is made again with them.
    const later = new Date(Date.now() + 5000);
    writeFileSync(abs(source) + ".chapters.json", JSON.stringify({ title: "clip", duration: 4_000_000, chapters: [{ at: 0, title: "Renamed" }, { at: 1_000_000, title: "B" }] }));
    utimesSync(abs(source) + ".chapters.json", later, later);
    await page.exportCopy(source, "mp4");
    expect(chapterTitles(target)).toEqual(["Renamed", "B"]);
  });

  it("gives two files of one name from different folders their own copies", async () => {
    const a = await page.exportCopy("Recordings/Video/a/Talk.mov", "mp4");
    expect(a).toBe("Exports/Talk.mp4");
    expect(await near440(a)).toBe(true);
    const b = await page.exportCopy("Recordings/Video/b/Talk.mov", "mp4");
    expect(b).toBe("Exports/Talk.mp4");
    expect(await near440(b)).toBe(false);
  });

  it("cut short, leaves no visible file, and the next export converts", async () => {
    const stop = new AbortController();
    await expect(page.exportCopy("Recordings/Video/long.mkv", "mp4", { signal: stop.signal, onProgress: () => stop.abort() })).rejects.toThrow();
    expect(existsSync(abs("Exports/long.mp4"))).toBe(false);
    expect(readdirSync(abs("Exports")).filter((name) => name.includes("long"))).toEqual([]);
    // A half-made work file left by a killed program is never handed out.
    writeFileSync(abs("Exports/.exporting-Talk.mp4"), "half");
    const again = await page.exportCopy("Recordings/Video/a/Talk.mov", "mp4");
    expect(await near440(again)).toBe(true);
    expect(existsSync(abs("Exports/.exporting-Talk.mp4"))).toBe(false);
  });
});
