/// <reference types="node" />
// Saving a review of the captions into real folders: the captions, the places
// that differ from the script and the rebuilt check; and the captions exported
// as WebVTT or SRT under their names.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { parseWebVtt, toWebVtt } from "../../library/webvtt";
import { cuesHash } from "../../speech/captions/index";
import { ffmpegDirect } from "../../base/ffmpeg/testing/media";
import { installHost, type PageHost } from "../recording/testing/page-host";

type Page = typeof import("./captions-session") & typeof import("./captions-export") & typeof import("./captions-status") & typeof import("./cue-session");

let host: PageHost;
let page: Page;
const media = "Recordings/Video/talk.mp4";
const abs = (path: string) => host.files.abs(path);
const cues = [
  { start: 1, end: 2, text: "Hello there" },
  { start: 3, end: 4, text: "wrong words" },
  { start: 5, end: 6, text: "goodbye" },
];

/** Captions with a current check that flagged the second cue and found speech at 8–9 s with none. */
function checkedCaptions(): void {
  writeFileSync(abs(media) + ".captions.vtt", toWebVtt(cues));
  const flags = [
    { kind: "mismatch", heard: "right words", start: 3, end: 4 },
    { kind: "uncaptioned", heard: "and more", start: 8, end: 9 },
  ];
  writeFileSync(abs(media) + ".caption-check.json", JSON.stringify({ version: 1, at: 1, captions: cuesHash(cues), flags }));
  writeFileSync(abs(media) + ".skipped.json", JSON.stringify([{ text: "and the lawn", at: 2, kind: "skipped" }, { text: "well", heard: "well", at: 5, kind: "unscripted" }]));
}
const readJson = (path: string) => JSON.parse(readFileSync(abs(path), "utf8")) as Record<string, unknown>;

beforeAll(async () => {
  host = installHost();
  mkdirSync(abs("Recordings/Video"), { recursive: true });
  // In the app the captions are embedded into the video by the real sidecar.
  await ffmpegDirect(["-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=d=10:s=160x120:r=10", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", abs(media)]);
  vi.resetModules();
  page = Object.assign({}, ...(await Promise.all([import("./captions-session"), import("./captions-export"), import("./captions-status"), import("./cue-session")]))) as Page;
});
afterAll(() => host?.uninstall());

describe("a review of checked captions", () => {
  it("opens with the flags; a flagged cue whose end changed is settled, and saving rebuilds the check", async () => {
    checkedCaptions();
    expect(await page.captionsState(media)).toEqual({ status: "review", hasCaptions: true, stale: false, skipped: 2 });
    const session = await page.sessionToEdit(media);
    expect(session.cues.map((cue) => [cue.text, cue.flag?.kind ?? null])).toEqual([
      ["Hello there", null],
      ["wrong words", "mismatch"],
      ["goodbye", null],
      ["and more", "uncaptioned"],
    ]);
    session.cues[1] = page.endAtPlayhead(session.cues[1]!, 4.5);
    session.skipped[0]!.resolved = true;
    const saved = await page.saveSession(media, session);
    expect(saved).toEqual({ embedded: true, count: 4, left: 1 });
    const streams = execFileSync("ffprobe", ["-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", abs(media)]).toString();
    expect(streams.split("\n")).toContain("mov_text");
    const written = parseWebVtt(readFileSync(abs(media) + ".captions.vtt", "utf8"));
    expect(written.map((cue) => [cue.text, cue.end])).toEqual([["Hello there", 2], ["wrong words", 4.5], ["goodbye", 6], ["and more", 9]]);
    const check = readJson(media + ".caption-check.json");
    expect(check["captions"]).toBe(cuesHash(written));
    expect(check["flags"]).toEqual([{ kind: "uncaptioned", heard: "and more", start: 8, end: 9 }]);
    expect(JSON.parse(readFileSync(abs(media) + ".skipped.json", "utf8"))).toEqual([{ text: "well", heard: "well", at: 5, kind: "unscripted" }]);
    expect(await page.captionsState(media)).toEqual({ status: "review", hasCaptions: true, stale: false, skipped: 1 });
  });

  it("leaves no check when a cue was added outside it: the old record reads as stale", async () => {
    checkedCaptions();
    const session = await page.sessionToEdit(media);
    const added = page.addCueAt(session.cues, 10);
    added.cues[added.index] = { ...added.cues[added.index]!, text: "new words" };
    expect(await page.saveSession(media, { ...session, cues: added.cues })).toEqual({ embedded: true, count: 5, left: null });
    expect(readJson(media + ".caption-check.json")["captions"]).toBe(cuesHash(cues));
    expect((await page.captionsState(media)).stale).toBe(true);
  });

  it("settling every flag and place passes the check and removes the script list", async () => {
    checkedCaptions();
    const session = await page.sessionToEdit(media);
    session.cues = session.cues.map(page.resolveFlag);
    for (const entry of session.skipped) entry.resolved = true;
    expect((await page.saveSession(media, session)).left).toBe(0);
    expect(existsSync(abs(media) + ".skipped.json")).toBe(false);
    expect(await page.captionsState(media)).toMatchObject({ status: "passed", skipped: 0 });
  });
});

describe("captions as a file of their own", () => {
  it("names and converts them, by language when there are several tracks", async () => {
    writeFileSync(abs(media) + ".captions.vtt", toWebVtt(cues.slice(0, 1)));
    expect(await page.captionTracks(media)).toEqual([{ language: null, label: "Captions" }]);
    const srt = await page.captionsText(media, "srt", null);
    expect(srt).toEqual({ name: "talk.srt", text: "1\n00:00:01,000 --> 00:00:02,000\nHello there\n" });
    expect((await page.captionsText(media, "vtt", null))?.name).toBe("talk.vtt");

    const tracks = [
      { language: "en", label: "English", vtt: toWebVtt([{ start: 0, end: 1, text: "Hi" }]) },
      { language: "de", label: "Deutsch", vtt: toWebVtt([{ start: 0, end: 1, text: "Hallo" }]) },
    ];
    writeFileSync(abs(media) + ".caption-tracks.json", JSON.stringify(tracks));
    expect(await page.captionTracks(media)).toEqual([{ language: "en", label: "English" }, { language: "de", label: "Deutsch" }]);
    const german = await page.captionsText(media, "vtt", "de");
    expect(german?.name).toBe("talk.de.vtt");
    expect(parseWebVtt(german!.text)).toEqual([{ start: 0, end: 1, text: "Hallo" }]);
  });

  it("has none to give without captions", async () => {
    const bare = "Recordings/Video/bare.mp4";
    writeFileSync(abs(bare), "x");
    expect(await page.captionTracks(bare)).toEqual([]);
    expect(await page.captionsText(bare, "srt", null)).toBeNull();
    expect(await page.saveCaptions(bare, "srt", null)).toBe("There are no captions to save.");
  });
});
