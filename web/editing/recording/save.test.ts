/// <reference types="node" />
// @vitest-environment happy-dom
// Saving edits with the real sidecar into real folders: a recording of words at
// known times cut by words and fillers, muted, sped up and saved over; saved as
// a copy; stopped halfway.
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import type { Transcript } from "../../library/side-files";
import { toWebVtt, parseWebVtt } from "../../library/webvtt";
import { ffmpegDirect } from "../../base/ffmpeg/testing/media";
import { sidecarChildren } from "../../base/ffmpeg/testing/node-shell";
import { project, scene, track, videoAsset } from "../project/testing/fixtures";
import { speakWords, transcriptOf, videoWithSpeech, type SpokenWord } from "./testing/fixture";
import { installHost, type PageHost } from "./testing/page-host";

type Page = typeof import("./preview-stretch") & typeof import("./preview-loudness") & typeof import("./quality") & typeof import("./keyframes") & typeof import("./frame") & typeof import("./save") & typeof import("./fillers") & typeof import("./word-cuts") & typeof import("./spans") & typeof import("./retime");

const SECONDS = 30;
const placed = [
  ["Hello", 1], ["um", 3], ["world", 5], ["this", 8], ["is", 10], ["uh", 12], ["a", 14], ["test", 16], ["of", 19], ["cutting", 22], ["words", 25],
] as const;

let host: PageHost;
let page: Page;
let words: SpokenWord[];
let wav: string;
const media = "Recordings/Video/talk.mp4";
const abs = (path: string) => host.files.abs(path);
const sha = (path: string) => createHash("sha256").update(readFileSync(abs(path))).digest("hex");

async function streamSeconds(path: string): Promise<{ video: number; audio: number }> {
  const probe = execFileSync("ffprobe", ["-v", "error", "-show_entries", "stream=codec_type,duration", "-of", "json", abs(path)]).toString();
  const streams = (JSON.parse(probe) as { streams: { codec_type: string; duration: string }[] }).streams;
  const of = (type: string) => Number(streams.find((s) => s.codec_type === type)?.duration);
  // The sound as decoded: the encoder's priming and padding are not heard.
  const { stderr } = await ffmpegDirect(["-hide_banner", "-i", abs(path), "-map", "0:a", "-af", "astats=measure_perchannel=none:measure_overall=Number_of_samples", "-f", "null", "-"]);
  const samples = Number(/Number of samples: (\d+)/.exec(stderr.slice(stderr.lastIndexOf("Overall")))?.[1]);
  return { video: of("video"), audio: samples / 48_000 };
}

/** The RMS level in dB of the sound between two times of a file. */
async function level(path: string, from: number, to: number): Promise<number> {
  const { stderr } = await ffmpegDirect(["-hide_banner", "-i", abs(path), "-vn", "-af", `atrim=start=${from}:end=${to},astats=measure_perchannel=none`, "-f", "null", "-"]);
  const found = /RMS level dB: (\S+)/.exec(stderr.slice(stderr.lastIndexOf("Overall")))?.[1];
  return found === "-inf" ? -Infinity : Number(found);
}

function writeSideFiles(path: string, transcript: Transcript): void {
  writeFileSync(abs(path) + ".transcript.json", JSON.stringify(transcript));
  const cues = words.map((w) => ({ start: w.start - 0.1, end: w.end + 0.1, text: w.text }));
  writeFileSync(abs(path) + ".captions.vtt", toWebVtt(cues));
  writeFileSync(abs(path) + ".chapters.json", JSON.stringify({ title: "Talk", duration: SECONDS * 1e6, chapters: [{ at: 0, title: "Start" }, { at: 9_000_000, title: "In the cut" }, { at: 20_000_000, title: "Later" }] }));
}

beforeAll(async () => {
  // happy-dom's media elements never load anything: fail them at once, so the projects'
  // fresh probe of a saved file gives up now rather than after its time limit.
  Object.defineProperty(HTMLMediaElement.prototype, "src", {
    configurable: true,
    set(this: HTMLMediaElement) {
      setTimeout(() => this.onerror?.(new Event("error")));
    },
  });
  host = installHost();
  mkdirSync(abs("Recordings/Video"), { recursive: true });
  mkdirSync(abs("Projects"), { recursive: true });
  const spoken = speakWords(join(host.files.home, "speech"), placed, SECONDS);
  words = spoken.words;
  wav = spoken.wav;
  await videoWithSpeech(abs(media), wav, SECONDS);
  writeSideFiles(media, transcriptOf(words, SECONDS));
  // A project whose scene plays the recording.
  const asset = videoAsset("talk", SECONDS, { local: { path: media } });
  const p = project([scene("s1", [track("V1", [{ asset: "talk" }])])], { assets: [asset], name: "Uses talk" });
  writeFileSync(abs("Projects/Uses talk.project.json"), JSON.stringify(p));
  vi.resetModules();
  const modules = await Promise.all([import("./save"), import("./fillers"), import("./word-cuts"), import("./spans"), import("./retime"), import("./keyframes"), import("./frame"), import("./quality"), import("./preview-stretch"), import("./preview-loudness")]);
  page = Object.assign({}, ...modules) as Page;
}, 120_000);
afterAll(() => host?.uninstall());

describe("saving an edit with the real sidecar", () => {
  it("cuts by words and fillers, mutes, speeds up and saves over, with the side files and projects following", async () => {
    const transcript = transcriptOf(words, SECONDS);
    const list = page.cutWords(transcript);
    // "this is" by words, the fillers by the planner, "world" muted.
    let cuts = page.addCut([], page.wordCutSpan(list, 3, 4, [], SECONDS)!, SECONDS);
    const plan = page.planFillerCuts(transcript, { fillers: true, fillersAs: "cut", pauses: false, pauseLonger: 1, margin: 0.15 });
    expect(plan.fillers).toBe(2);
    for (const cut of plan.cuts) cuts = page.addCut(cuts, cut, SECONDS);
    const world = words[2]!;
    const mutes = page.mutesOutsideCuts([{ start: world.start - 0.05, end: world.end + 0.05 }], cuts, SECONDS);
    const keep = page.keepSpans(cuts, SECONDS);
    const speed = 1.25;
    const sound = { loudness: false, noise: "off" as const, voice: "off" as const, bass: "off" as const, treble: "off" as const, speed, pitch: 0 };
    const progress: number[] = [];
    const saved = await page.saveOver(media, keep, { mutes, sound, whole: false, captions: "shift", onProgress: (f) => f !== undefined && progress.push(f) });
    expect(saved).toBe(media);
    expect(progress.at(-1)).toBe(1);

    const expected = page.keptSeconds(cuts, SECONDS) / speed;
    const length = await streamSeconds(media);
    // The sped-up picture is put back on the 30 fps grid: its last frame ends at the next grid line.
    expect(Math.abs(length.video - expected), `video ${length.video} s for ${expected} s`).toBeLessThanOrEqual(1.5 / 30);
    expect(Math.abs(length.audio - expected), `sound ${length.audio} s for ${expected} s`).toBeLessThanOrEqual(1 / 30 + 1e-6);

    // The muted word is silent; the word after the cuts is heard where the transcript now puts it.
    const muted = { start: page.editedAt(keep, mutes[0]!.start, speed), end: page.editedAt(keep, mutes[0]!.end, speed) };
    expect(await level(media, muted.start + 0.02, muted.end - 0.02)).toBeLessThan(-80);
    const after = JSON.parse(readFileSync(abs(media) + ".transcript.json", "utf8")) as Transcript;
    const heard = after.segments[0]!.words!;
    expect(heard.map((w) => w.text)).toEqual(["Hello", "world", "a", "test", "of", "cutting", "words"]);
    const test = heard[3]!;
    expect(await level(media, test.start, test.end)).toBeGreaterThan(-40);
    expect(after.duration).toBeCloseTo(expected, 5);
    const cues = parseWebVtt(readFileSync(abs(media) + ".captions.vtt", "utf8"));
    expect(cues.map((cue) => cue.text)).toEqual(["Hello", "world", "a", "test", "of", "cutting", "words"]);
    const chapters = JSON.parse(readFileSync(abs(media) + ".chapters.json", "utf8")) as { duration: number; chapters: { at: number; title: string }[] };
    expect(chapters.duration).toBe(Math.round(expected * 1e6));
    // "In the cut" sat inside the cut of "this is": it moves to where the cut ends.
    expect(chapters.chapters.map((c) => c.title)).toEqual(["Start", "In the cut", "Later"]);
    expect(chapters.chapters[1]!.at).toBe(Math.round(page.editedAt(keep, cuts[1]!.end, speed) * 1e6));

    const p = JSON.parse(readFileSync(abs("Projects/Uses talk.project.json"), "utf8")) as { flow: { nodes: { changedMedia?: string[] }[] } };
    expect(p.flow.nodes[0]!.changedMedia).toEqual(["talk"]);
    expect(readdirSync(abs("Recordings/Video")).filter((name) => name.includes(".finalizing"))).toEqual([]);
  }, 120_000);

  it("saves as a copy beside the original, which stays byte for byte as it was", async () => {
    const before = sha(media);
    const copy = await page.saveAsCopy(media, "talk (edited)", [{ start: 0, end: 5 }], { whole: false });
    expect(copy).toBe("Recordings/Video/talk (edited).mp4");
    expect(sha(media)).toBe(before);
    expect((await streamSeconds(copy)).video).toBeCloseTo(5, 1);
    await expect(page.saveAsCopy(media, "a/b", [{ start: 0, end: 5 }])).rejects.toThrow();
  }, 60_000);

  it("a Stop leaves the original, no work file and no sidecar", async () => {
    const before = sha(media);
    const stop = new AbortController();
    const sound = { loudness: true, noise: "medium" as const, voice: "clearer" as const, bass: "off" as const, treble: "off" as const, speed: 0.5, pitch: 0 };
    const saving = page.saveOver(media, [{ start: 0, end: 20 }], {
      sound,
      whole: false,
      signal: stop.signal,
      onProgress: (f) => (f ?? 0) > 0.3 && stop.abort(),
    });
    await expect(saving).rejects.toThrow(/cancelled/);
    expect(sha(media)).toBe(before);
    expect(readdirSync(abs("Recordings/Video")).filter((name) => name.includes(".finalizing"))).toEqual([]);
    expect(sidecarChildren()).toEqual([]);
    expect(localStorage.getItem("recordings.pending")).toBeNull();
  }, 60_000);

  it.each([
    ["cuts over everything", [] as { start: number; end: number }[], media, "Nothing would be left."],
    ["a video into an .avi", [{ start: 0, end: 2 }], "Recordings/Video/talk.avi", "Video can't be cut into a .avi file here."],
  ])("refuses %s", async (_case, keep, target, message) => {
    if (target.endsWith(".avi")) writeFileSync(abs(target), readFileSync(abs(media)));
    await expect(page.cutRecording(target, target, keep, { whole: false })).rejects.toThrow(message);
    expect(existsSync(abs(target))).toBe(true);
  });
});

describe("keyframes far apart", () => {
  it("reports a 25 s video with one keyframe, and Fix it leaves gaps of at most 2 s; a 15 s one is never reported", async () => {
    for (const [name, seconds] of [["one-key.mp4", 25], ["short.mp4", 15]] as const) {
      await ffmpegDirect(["-hide_banner", "-y", "-f", "lavfi", "-i", `testsrc=d=${seconds}:s=160x120:r=30`, "-c:v", "libx264", "-preset", "ultrafast", "-g", "10000", "-x264-params", "scenecut=0", abs(`Recordings/Video/${name}`)]);
    }
    expect(await page.keyframeGap("Recordings/Video/short.mp4")).toBeNull();
    const slow = await page.keyframeGap("Recordings/Video/one-key.mp4");
    expect(slow).toEqual({ gap: 25, duration: 25 });
    expect(page.slowSeekNotice(slow!.duration)).toContain("which takes under a minute.");
    let swapped = false;
    await page.addKeyframes("Recordings/Video/one-key.mp4", { beforeSwap: () => void (swapped = true) });
    expect(swapped).toBe(true);
    expect((await page.keyframeGap("Recordings/Video/one-key.mp4"))!.gap).toBeLessThanOrEqual(2);
  }, 60_000);

  it("saves the frame at a time as a JPEG among the pictures, under a free name", async () => {
    const name = page.frameName("talk", 65.4);
    expect(name).toBe("talk at 1m05s");
    expect(page.frameName("talk", 3725)).toBe("talk at 1h02m05s");
    const first = await page.saveFrame(media, 2.5, "still");
    const second = await page.saveFrame(media, 2.5, "still");
    expect([first, second]).toEqual(["Recordings/Images/still.jpg", "Recordings/Images/still (2).jpg"]);
    expect(readFileSync(abs(first)).subarray(0, 2)).toEqual(Buffer.from([0xff, 0xd8]));
  }, 30_000);
});

describe("saving a video at another quality", () => {
  it("saves a smaller MP4 copy, and saves over after keeping the original, dropping the shared link", async () => {
    const clip = "Recordings/Video/wide.mp4";
    await ffmpegDirect(["-hide_banner", "-y", "-f", "lavfi", "-i", "testsrc=d=2:s=1280x720:r=30", "-f", "lavfi", "-i", "sine=d=2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", abs(clip)]);
    writeFileSync(abs(clip) + ".link.json", "{}");
    writeFileSync(abs(clip) + ".chapters.json", JSON.stringify({ title: "W", duration: 2e6, chapters: [{ at: 0, title: "A" }] }));
    const info = { width: 1280, height: 720, fps: 30 };
    const copy = await page.saveQualityCopy(clip, info, { height: 360, fps: 30, quality: "draft" });
    expect(copy).toBe("Recordings/Video/wide (360p).mp4");
    expect(existsSync(abs(copy) + ".chapters.json")).toBe(true);
    expect(existsSync(abs(copy) + ".link.json")).toBe(false);
    const original = await page.copyOriginal(clip);
    expect(original).toBe("Recordings/Video/wide (original).mp4");
    await page.saveQualityOver(clip, info, { height: 480, fps: 25, quality: "standard" });
    const probe = execFileSync("ffprobe", ["-v", "error", "-select_streams", "v", "-show_entries", "stream=width,height,r_frame_rate", "-of", "csv=p=0", abs(clip)]).toString().trim();
    expect(probe).toBe("854,480,25/1");
    expect(existsSync(abs(clip) + ".link.json")).toBe(false);
    expect(sha(original)).not.toBe(sha(clip));
    await expect(page.saveQualityOver("Recordings/Video/x.mkv", info, page.startingChoice(info))).rejects.toThrow("Only MP4 and MOV files can be saved over.");
  }, 60_000);
});

describe("stretches of the changed sound for the preview", () => {
  it("renders a stretch after its pre-roll, refuses a file without sound, and clears a dead page's leftovers", async () => {
    const sound = { loudness: false, noise: "off" as const, voice: "off" as const, bass: "off" as const, treble: "off" as const, speed: 2, pitch: 0 };
    const keep = [{ start: 0, end: 4 }, { start: 6, end: 10 }];
    const stretch = await page.renderStretch({ path: media, keep, mutes: [], sound, from: 3, to: 5, total: 8 });
    expect(stretch.channels.length).toBe(1);
    // Edited 2–5.04 s rendered at twice the speed, the pre-roll second dropped; the tempo filter
    // ends a few milliseconds early, which the 0.04 s overlap between stretches covers.
    const expected = Math.round((3.04 / 2) * 48_000) - 48_000 / 2;
    expect(Math.abs(stretch.channels[0]!.length - expected)).toBeLessThan(0.03 * 48_000);
    expect(readdirSync(abs("Recordings/Video")).filter((name) => name.includes(".live"))).toEqual([]);
    expect(page.originalSpans(keep, 3, 5)).toEqual([{ start: 3, end: 4 }, { start: 6, end: 7 }]);

    await expect(page.renderStretch({ path: "Recordings/Video/one-key.mp4", keep, mutes: [], sound, from: 0, to: 2, total: 8 })).rejects.toThrow("This file has no sound.");

    writeFileSync(abs(media) + ".live7.finalizing.f32", "left over");
    writeFileSync(abs(media) + ".live.notes", "kept");
    expect(await page.removePreviewLeftovers(media)).toBe(1);
    expect(existsSync(abs(media) + ".live7.finalizing.f32")).toBe(false);
    expect(existsSync(abs(media) + ".live.notes")).toBe(true);
  }, 60_000);

  it("evens out loudness on the first 10 s at once, then brings stretches to the whole edit's level", async () => {
    // Quiet for 12 s, then 6 dB louder (and never quite steady): the first 10 s alone would make the loud part too loud.
    const levels = "Recordings/Video/levels.wav";
    await ffmpegDirect(["-hide_banner", "-y", "-f", "lavfi", "-i", "aevalsrc='if(lt(t,12),0.05,0.1)*(1+0.2*sin(2*PI*0.3*t))*sin(2*PI*440*t)':s=48000:d=24", abs(levels)]);
    const sound = { loudness: true, noise: "off" as const, voice: "off" as const, bass: "off" as const, treble: "off" as const, speed: 1, pitch: 0 };
    const keep = [{ start: 0, end: 24 }];
    const renderer = new page.PreviewRenderer({ path: levels, keep, mutes: [], sound, total: 24 });
    const wholeKnown = new Promise<import("./sound-settings").LoudnessMeasurement>((done) => (renderer.onwhole = done));
    const first = await renderer.render(0, 2);
    const quick = first.measurement!;
    expect(quick).not.toBeNull();
    const whole = await wholeKnown;
    expect(whole.i - quick.i).toBeGreaterThan(2);

    const rms = (samples: Float32Array) => 10 * Math.log10(samples.reduce((sum, x) => sum + x * x, 0) / samples.length);
    // The same loud stretch evened out with the quick measurement and then the level gain, and with the whole one.
    const early = await page.renderStretch({ path: levels, keep, mutes: [], sound, from: 14, to: 16, total: 24, loudness: quick });
    const later = await renderer.render(14, 16);
    expect(later.measurement).toBe(whole);
    const factor = page.levelFactor(whole, quick)!;
    expect(factor).toBeLessThan(1);
    expect(Math.abs(rms(early.channels[0]!) + 20 * Math.log10(factor) - rms(later.channels[0]!))).toBeLessThan(0.3);
    renderer.dispose();
    expect(readdirSync(abs("Recordings/Video")).filter((name) => name.startsWith("levels.wav.live"))).toEqual([]);
  }, 60_000);
});
