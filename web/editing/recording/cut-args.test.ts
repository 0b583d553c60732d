/// <reference types="node" />
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { h264Candidates } from "../../base/ffmpeg/player";
import { ffmpegDirect, makeClip, scratchFolder } from "../../base/ffmpeg/testing/media";
import { cutArgs, editGraph, graphThroughFile, secondsText, type CutRequest } from "./cut-args";
import { addCut, editedTime, keepSpans, keptSeconds, mergeSpans, muteGain, mutesOutsideCuts, removeFromCuts } from "./spans";

const x264 = h264Candidates.find((candidate) => candidate.name === "libx264")!;

describe("spans", () => {
  it.each([
    ["a cut of 0–0.005 s does nothing", [{ start: 0, end: 0.005 }], []],
    ["a cut ending 0.008 s before the end reaches it", [{ start: 5, end: 9.992 }], [{ start: 5, end: 10 }]],
    ["a cut starting within 0.01 s of 0 starts there", [{ start: 0.009, end: 1 }], [{ start: 0, end: 1 }]],
    ["a gap of 0.01 s closes", [{ start: 1, end: 2 }, { start: 2.01, end: 3 }], [{ start: 1, end: 3 }]],
    ["spans are clamped and ordered", [{ start: 8, end: 12 }, { start: 3, end: 2 }], [{ start: 2, end: 3 }, { start: 8, end: 10 }]],
  ])("%s", (_case, spans, merged) => expect(mergeSpans(spans, 10)).toEqual(merged));

  it("keeps what the cuts leave, maps time through them and puts cut time back", () => {
    const cuts = addCut([{ start: 2, end: 4 }], { start: 6, end: 7 }, 10);
    expect(keepSpans(cuts, 10)).toEqual([{ start: 0, end: 2 }, { start: 4, end: 6 }, { start: 7, end: 10 }]);
    expect(keptSeconds(cuts, 10)).toBe(7);
    expect(editedTime(cuts, 6.5)).toBe(4);
    expect(keepSpans([{ start: 0, end: 10 }], 10)).toEqual([]);
    expect(removeFromCuts(cuts, { start: 2.02, end: 3 }, 10)).toEqual([{ start: 3, end: 4 }, { start: 6, end: 7 }]);
    expect(mutesOutsideCuts([{ start: 1, end: 5 }], cuts, 10)).toEqual([{ start: 1, end: 2 }, { start: 4, end: 5 }]);
  });

  it.each([
    [0.5, 1],
    [1, 1],
    [1.005, 0.5],
    [1.5, 0],
    [1.995, 0.5],
  ])("the level at %s s under a mute of 1–2 s is %s", (at, gain) => expect(muteGain([{ start: 1, end: 2 }], at)).toBeCloseTo(gain, 6));
});

const request = (extra: Partial<CutRequest> = {}): CutRequest => ({
  input: "in.mp4",
  output: "out.mp4",
  extension: "mp4",
  keep: [{ start: 0, end: 2 }, { start: 4, end: 6.5 }],
  mutes: [],
  hasVideo: true,
  hasAudio: true,
  encoder: x264,
  copyVideo: true,
  audioEncoders: new Set(["aac", "libopus"]),
  ...extra,
});

describe("the argument lists of an edit", () => {
  it("copies the picture of a plain cut and writes the graph of the kept spans", () => {
    const args = cutArgs(request());
    expect(args).toEqual([
      "-hide_banner",
      "-y",
      "-i",
      "in.mp4",
      "-filter_complex",
      "[0:a]asplit=2[as0][as1];[as0]atrim=start=0:end=2,asetpts=PTS-STARTPTS[a0];[as1]atrim=start=4:end=6.5,asetpts=PTS-STARTPTS[a1];[a0][a1]concat=n=2:v=0:a=1[a]",
      "-map",
      "0:v:0",
      "-c:v",
      "copy",
      "-map",
      "[a]",
      "-c:a",
      "aac",
      "-b:a",
      "192k",
      "-movflags",
      "+faststart",
      "out.mp4",
    ]);
  });

  it("fades every mute out and in over 10 ms and re-encodes the picture when asked", () => {
    const graph = editGraph([{ start: 0, end: 4 }], [{ start: 1, end: 2 }], true, true);
    expect(graph).toEqual([
      "[0:v]split=1[vs0]",
      "[0:a]asplit=4[as0][as1][as2][as3]",
      "[vs0]trim=start=0:end=4,setpts=PTS-STARTPTS[v0]",
      "[as0]atrim=start=0:end=1,asetpts=PTS-STARTPTS[a0]",
      "[as1]atrim=start=1:end=1.99,asetpts=PTS-STARTPTS,afade=t=out:d=0.01[a1]",
      "[as2]atrim=start=1.99:end=2,asetpts=PTS-STARTPTS,afade=t=in:d=0.01[a2]",
      "[as3]atrim=start=2:end=4,asetpts=PTS-STARTPTS[a3]",
      "[a0][a1][a2][a3]concat=n=4:v=0:a=1[a]",
      "[v0]concat=n=1:v=1:a=0[v]",
    ]);
  });

  it.each([
    ["webm video", { extension: "webm", output: "o.webm", copyVideo: false }, ["-c:a", "libopus", "-b:a", "128k", "-ar", "48000"], false],
    ["a speed change", { speed: 1.25 }, ["[v]setpts=PTS/1.25[vspeed]", "-c:v", "libx264"], true],
    ["picture filters", { pictureFilters: ["hflip", "eq=contrast=1.1"] }, ["[v]hflip,eq=contrast=1.1[vpicture]", "-b:v", "8M"], true],
    ["m4a sound", { hasVideo: false, extension: "m4a", output: "o.m4a" }, ["-c:a", "aac", "-b:a", "192k", "-f", "mp4"], false],
    ["mp3 sound", { hasVideo: false, extension: "mp3", output: "o.mp3" }, ["-c:a", "libmp3lame", "-q:a", "2", "-f", "mp3"], false],
    ["ogg sound without libopus", { hasVideo: false, extension: "ogg", audioEncoders: new Set(["opus"]) }, ["-c:a", "opus", "-strict", "-2", "-f", "ogg"], false],
  ])("writes %s", (_case, extra, expected, faststart) => {
    const args = cutArgs(request(extra as Partial<CutRequest>));
    const text = args.join(" ");
    for (const part of expected) expect(text).toContain(part);
    expect(args.includes("+faststart")).toBe(faststart);
  });

  it.each([
    [{ keep: [] }, "Nothing would be left."],
    [{ hasVideo: false, hasAudio: false }, "There's no video or audio to cut."],
    [{ extension: "avi" }, "Video can't be cut into a .avi file here."],
    [{ copyVideo: false, encoder: undefined }, "There's no video encoder to cut with."],
    [{ extension: "webm", audioEncoders: new Set(["aac"]) }, "There's no Opus encoder for WebM audio."],
    [{ hasVideo: false, extension: "wma" }, "This copy of the app can't write .wma files."],
  ])("refuses %j", (extra, message) => expect(() => cutArgs(request(extra as Partial<CutRequest>))).toThrow(message));

  it("writes numbers with up to six decimals and no trailing zeros", () => {
    expect([secondsText(1.5), secondsText(2), secondsText(1 / 3), secondsText(0), secondsText(1e-9)]).toEqual(["1.5", "2", "0.333333", "0", "0"]);
  });
});

describe("an edit rendered by the real sidecar", () => {
  let folder: ReturnType<typeof scratchFolder>;
  let source: string;
  beforeAll(async () => {
    folder = scratchFolder();
    source = await makeClip(join(folder.path, "talk.mp4"), { seconds: 30, size: "320x240", sound: true });
  }, 60_000);
  afterAll(() => folder.remove());

  it("cuts and mutes: the length is what was kept and the muted stretch is silent", async () => {
    const output = join(folder.path, "cut.mp4");
    const keep = keepSpans([{ start: 5, end: 10 }, { start: 20, end: 25 }], 30);
    await ffmpegDirect(cutArgs(request({ input: source, output, keep, mutes: [{ start: 2, end: 4 }], copyVideo: false })));
    const probe = await ffmpegDirect(["-hide_banner", "-i", output, "-f", "null", "-"]).catch((e: Error) => ({ stderr: e.message, stdout: "" }));
    expect(/Duration: 00:00:(\d+\.\d+)/.exec(probe.stderr)?.[1]).toMatch(/^(19\.9|20\.0)/);
    const muted = await ffmpegDirect(["-hide_banner", "-ss", "2.1", "-t", "1.8", "-i", output, "-af", "volumedetect", "-f", "null", "-"]);
    expect(Number(/max_volume: (-?[\d.]+|-inf) dB/.exec(muted.stderr)?.[1] ?? "-inf")).toBeLessThan(-60);
    const heard = await ffmpegDirect(["-hide_banner", "-ss", "5", "-t", "1", "-i", output, "-af", "volumedetect", "-f", "null", "-"]);
    expect(Number(/max_volume: (-?[\d.]+) dB/.exec(heard.stderr)?.[1])).toBeGreaterThan(-20);
  }, 120_000);

  it("passes hundreds of cuts through a graph file when one argument couldn't hold them", async () => {
    const cuts = Array.from({ length: 600 }, (_, i) => ({ start: i * 0.05 + 0.02, end: i * 0.05 + 0.04 }));
    const keep = keepSpans(cuts, 30);
    const output = join(folder.path, "many.m4a");
    const args = cutArgs(request({ input: source, output, keep, hasVideo: false, extension: "m4a" }));
    const { args: run, script } = graphThroughFile(args, join(folder.path, "graph.txt"));
    expect(script).toBeDefined();
    expect(run).toContain("-filter_complex_script");
    writeFileSync(script!.path, script!.text);
    await ffmpegDirect(run);
    const probe = await ffmpegDirect(["-hide_banner", "-i", output, "-f", "null", "-"]);
    // 600 cuts of 20 ms each leave 18 of the 30 seconds.
    expect(Number(/Duration: 00:00:(\d+\.\d+)/.exec(probe.stderr)?.[1])).toBeCloseTo(18, 0);
  }, 180_000);
});
