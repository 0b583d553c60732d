// Transcripts and captions in the real program: the page's pipeline (bundled and run in the
// main page) drives the real sidecar and the real speech plugin over recordings made at test
// time from generated pictures and synthesised speech.
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { parseWebVtt, toWebVtt } from "../../web/library/webvtt";
import { App, appProcesses, until, untilStorageOnDisk, velmoraBin } from "./driver";
import { pageBundle } from "./page-bundle";

const ffmpeg = join(dirname(velmoraBin), "velmora-ffmpeg");
const said =
  "Welcome to the studio. Today we look at three ways to keep your garden green through the summer. " +
  "First, water early in the morning. Second, cover the soil. Third, choose plants that like the sun.";
// The script has three words that were never said.
const script =
  "Welcome to the studio. Today we look at three ways to keep your garden and the lawn green through the summer.\n\n" +
  "First, water early in the morning. Second, cover the soil. Third, choose plants that like the sun.\n";

let app: App;
let home: string;
let library: string;
let script_: string;

/** Runs `body` in the main page with the pipeline's exports as `p`. */
function inPage<T>(body: string, ...args: unknown[]): Promise<T> {
  return app.run<T>(`if (!window.pipeline) { ${script_} }\nconst p = window.pipeline;\n${body}`, ...args);
}
const attempt = (call: string) => `try { return { ok: await ${call} }; } catch (e) { return { error: e.message ?? String(e) }; }`;

function make(args: string[]): void {
  const run = spawnSync(ffmpeg, ["-hide_banner", "-v", "error", "-y", ...args]);
  expect(run.status, run.stderr?.toString()).toBe(0);
}

/** A transcript of `said`, one word every 0.35 s from 0.3 s, in the form the speech plugin answers. */
function transcriptFixture() {
  const words = said.split(" ").map((text, i) => ({ start: +(0.3 + i * 0.35).toFixed(3), end: +(0.6 + i * 0.35).toFixed(3), text, probability: 0.9 }));
  return { language: "en", duration: words.at(-1)!.end + 0.5, segments: [{ start: words[0]!.start, end: words.at(-1)!.end, text: said, words }], timing: "speech" };
}

const abs = (path: string) => join(library, path);
function put(path: string, content: string): void {
  mkdirSync(dirname(abs(path)), { recursive: true });
  writeFileSync(abs(path), content);
}

/** Every video and audio packet: stream, its time in ms, size and checksum. */
function packets(file: string): string[][] {
  const lines = execFileSync(ffmpeg, ["-hide_banner", "-v", "error", "-i", file, "-map", "0:v", "-map", "0:a", "-c", "copy", "-f", "framemd5", "-"])
    .toString()
    .split("\n");
  const timeBase = new Map<string, number>();
  for (const m of lines.join("\n").matchAll(/^#tb (\d+): (\d+)\/(\d+)$/gm)) timeBase.set(m[1]!, Number(m[2]) / Number(m[3]));
  return lines
    .filter((line) => line !== "" && !line.startsWith("#"))
    .map((line) => line.split(",").map((field) => field.trim()))
    .map(([stream, , pts, , size, hash]) => [stream!, String(Number(pts) * timeBase.get(stream!)! * 1000), size!, hash!]);
}

/**
 * The same packets of each stream, in order (a copy may interleave the streams otherwise),
 * at the same times give or take a shift of the whole stream by up to `slackMs`: Matroska
 * copies by this FFmpeg start the video 3 ms later than before, and a copy of a file that
 * was joined from pieces starts a stream a fraction of a millisecond apart.
 */
function expectSamePackets(after: string[][], before: string[][], slackMs = 1): void {
  const byStream = (packets: string[][]) => {
    const streams = new Map<string, string[][]>();
    for (const packet of packets) streams.set(packet[0]!, [...(streams.get(packet[0]!) ?? []), packet]);
    return streams;
  };
  const was = byStream(before);
  const now = byStream(after);
  expect([...now.keys()].sort()).toEqual([...was.keys()].sort());
  for (const [stream, packets] of now) {
    const old = was.get(stream)!;
    expect(packets.map(([, , size, hash]) => [size, hash])).toEqual(old.map(([, , size, hash]) => [size, hash]));
    const shifts = packets.map((packet, i) => Number(packet[1]) - Number(old[i]![1]));
    expect(Math.max(...shifts) - Math.min(...shifts)).toBeLessThan(0.01);
    expect(Math.abs(shifts[0]!)).toBeLessThanOrEqual(slackMs);
  }
}

function subtitleStreams(file: string) {
  const out = execFileSync("ffprobe", ["-v", "error", "-select_streams", "s", "-show_streams", "-of", "json", file]).toString();
  return (JSON.parse(out) as { streams: { codec_name: string; disposition: { default: number }; tags?: Record<string, string> }[] }).streams.map((s) => ({
    codec: s.codec_name,
    default: s.disposition.default,
    language: s.tags?.["language"],
    // MP4 names a track by its handler.
    title: s.tags?.["title"] ?? s.tags?.["TITLE"] ?? s.tags?.["handler_name"],
  }));
}

beforeAll(async () => {
  script_ = await pageBundle("pipeline-entry.ts", "pipeline");
  app = await App.start();
  home = app.home;
  await until("main", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }));
  library = join(home, "data/com.nordquill.velmora/library");
  const speech = join(home, "speech.wav");
  execFileSync("espeak-ng", ["-s", "170", "-w", speech, said]);
  mkdirSync(abs("Recordings/Video"), { recursive: true });
  mkdirSync(abs("Recordings/Audio"), { recursive: true });
  const picture = ["-f", "lavfi", "-i", "testsrc=s=320x240:r=25:d=30", "-i", speech, "-shortest"];
  make([...picture, "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", abs("Recordings/Video/talk.mp4")]);
  make([...picture, "-c:v", "libvpx", "-b:v", "300k", "-c:a", "libopus", abs("Recordings/Video/talk.webm")]);
  make(["-i", speech, abs("Recordings/Audio/talk.wav")]);
  make(["-f", "lavfi", "-i", "testsrc=s=160x120:r=10:d=2", "-c:v", "libx264", "-preset", "ultrafast", abs("Recordings/Video/silent.mp4")]);
  for (const media of ["Recordings/Video/talk.mp4", "Recordings/Video/talk.webm", "Recordings/Audio/talk.wav"]) {
    put(media + ".transcript.json", JSON.stringify(transcriptFixture()));
  }
  put("Scripts/Garden.md", script);
}, 120_000);
afterAll(async () => app?.stop());

describe("captioning a recording", () => {
  it.each([
    ["Recordings/Video/talk.mp4", "mov_text"],
    ["Recordings/Video/talk.webm", "webvtt"],
  ])("%s gets .captions.vtt, .skipped.json and a default %s track, its picture and sound untouched", async (media, codec) => {
    const before = packets(abs(media));
    const result = await inPage<{ ok?: { embedded: boolean; wrongScript: boolean; cues: unknown[] }; error?: string }>(
      attempt("p.captionRecording(args[0], args[1])"),
      media,
      "Scripts/Garden.md",
    );
    expect(result.error).toBeUndefined();
    expect(result.ok).toMatchObject({ embedded: true, wrongScript: false });
    const cues = parseWebVtt(readFileSync(abs(media + ".captions.vtt"), "utf8"));
    expect(cues.map((c) => c.text.replace(/\n/g, " ")).join(" ")).toContain("Welcome to the studio. Today we look at three ways");
    expect(JSON.parse(readFileSync(abs(media + ".skipped.json"), "utf8"))).toEqual([{ text: "and the lawn", at: expect.any(Number), kind: "skipped" }]);
    expect(subtitleStreams(abs(media))).toEqual([{ codec, default: 1, language: "eng", title: "Captions" }]);
    expectSamePackets(packets(abs(media)), before, codec === "webvtt" ? 5 : 0);
    // Nothing half-made is left beside it, and nothing stays listed for repair.
    expect(readdirSync(dirname(abs(media))).filter((name) => name.includes(".finalizing."))).toEqual([]);
    expect(await app.exec("return localStorage.getItem('recordings.pending')")).toBeNull();
  });

  it("a WAV keeps its .captions.vtt and is told it can't hold a track", async () => {
    const media = "Recordings/Audio/talk.wav";
    const result = await inPage<{ error?: string }>(attempt("p.captionRecording(args[0], null)"), media);
    expect(result.error).toBe("This format can't hold a captions track.");
    expect(parseWebVtt(readFileSync(abs(media + ".captions.vtt"), "utf8")).length).toBeGreaterThan(1);
  });
});

describe("checking captions", () => {
  it("flags a cue edited to wrong words as a mismatch and a deleted cue's speech as uncaptioned, and warns before publishing", async () => {
    const media = "Recordings/Video/talk.mp4";
    const cues = parseWebVtt(readFileSync(abs(media + ".captions.vtt"), "utf8"));
    const edited = cues.slice(0, -1).map((c, i) => (i === 0 ? { ...c, text: "Bananas are yellow and fly south" } : c));
    writeFileSync(abs(media + ".captions.vtt"), toWebVtt(edited));
    const result = await inPage<{ record: { flags: { kind: string; start: number; end: number }[]; captions: string }; captions: string }>(
      "return await p.checkCaptions(args[0]);",
      media,
    );
    expect(result.captions).toBe("app");
    expect(result.record.flags.map((f) => f.kind)).toEqual(["mismatch", "uncaptioned"]);
    expect(result.record.flags[0]).toMatchObject({ start: cues[0]!.start, end: cues[0]!.end });
    // The deleted cue's first word lies within the half second the cue before is widened by.
    expect(result.record.flags[1]!.start).toBeGreaterThanOrEqual(cues.at(-1)!.start);
    expect(result.record.flags[1]!.start).toBeLessThan(cues.at(-1)!.start + 1);
    const stored = JSON.parse(readFileSync(abs(media + ".caption-check.json"), "utf8")) as { version: number; captions: string };
    expect(stored).toMatchObject({ version: 1, captions: result.record.captions });

    const warnings = await inPage<unknown[]>("return [await p.wrapUpWarning(args[0]), await p.wrapUpWarning(args[1])];", media, "Recordings/Video/silent.mp4");
    const missing = cues.at(-1)!;
    const secs = Math.round(missing.end - missing.start);
    expect(warnings[0]).toMatchObject({ unchecked: false });
    expect((warnings[0] as { text: string }).text).toMatch(/^1 stretch of speech \(\d+ s\) is missing from the captions\. Captions › Check captions shows where\.$/);
    expect(Math.abs(Number(/\((\d+) s\)/.exec((warnings[0] as { text: string }).text)![1]) - secs)).toBeLessThanOrEqual(1);
    expect(warnings[1]).toEqual({
      unchecked: true,
      text: "This video has no captions, and it hasn't been checked for speech. If anything is said in it, people who are deaf or hard of hearing, or watching without sound, will miss it. Choose Check captions to find out.",
    });
  });

  it("adopts the subtitle track a file already carries", async () => {
    const media = "Recordings/Video/subtitled.mp4";
    const vtt = join(home, "own.vtt");
    writeFileSync(vtt, "WEBVTT\n\n00:00:00.500 --> 00:00:01.500\nOwn caption & more\n\n00:00:01.600 --> 00:00:02.000\nSecond\n");
    make(["-f", "lavfi", "-i", "testsrc=s=160x120:r=10:d=2", "-i", vtt, "-c:v", "libx264", "-preset", "ultrafast", "-c:s", "mov_text", abs(media)]);
    const adopted = await inPage<[boolean, boolean, unknown]>(
      "return [await p.adoptEmbeddedCaptions(args[0]), await p.adoptEmbeddedCaptions(args[1]), await p.captionsToEdit(args[1])];",
      media,
      "Recordings/Video/silent.mp4",
    );
    expect(adopted).toEqual([true, false, null]);
    expect(parseWebVtt(readFileSync(abs(media + ".captions.vtt"), "utf8"))).toEqual([
      { start: 0.5, end: 1.5, text: "Own caption & more" },
      { start: 1.6, end: 2, text: "Second" },
    ]);
  });
});

describe("transcribing", () => {
  const scratch = () => join(home, "cache/com.nordquill.velmora/transcribe");

  it("decodes for real, answers with the model store's sentence and leaves no scratch file; damaged side files read as missing", async () => {
    const media = "Recordings/Video/talk.webm";
    put(media + ".transcript.json", "{\"segments\": [{\"start\": 0, \"text\": 1}]");
    put(media + ".captions.vtt", "not captions at all");
    const steps: string[] = [];
    const result = await inPage<{ error?: string; steps: string[] }>(
      `const steps = [];
       try { await p.scriptTextFromRecording(args[0], { onProgress: (s) => steps.push(s.step) }); return { steps }; }
       catch (e) { return { error: e.message, steps }; }`,
      media,
    );
    steps.push(...result.steps);
    // No model in this home and no source to fetch one from.
    expect(result.error).toMatch(/^Couldn't download the speech model: /);
    expect(steps[0]).toBe("decoding");
    expect(steps.at(-1)).toBe("transcribing");
    expect(readdirSync(scratch())).toEqual([]);
  });

  it("tells a video without sound that it has nothing to transcribe", async () => {
    const result = await inPage<{ error?: string }>(attempt("p.transcribeFile(args[0])"), abs("Recordings/Video/silent.mp4"));
    expect(result.error).toBe("This file has no sound to transcribe.");
    expect(await inPage<number | null>("return await p.mediaSeconds(args[0]);", abs("Recordings/Video/silent.mp4"))).toBe(2);
  });
});

/** The sidecar process writing `output`, found by its command line. */
function sidecarWriting(output: string): number | undefined {
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const argv = readFileSync(`/proc/${entry}/cmdline`, "utf8").split("\0");
      if (argv[0]?.endsWith("velmora-ffmpeg") && argv.includes(output)) return Number(entry);
    } catch {
      // gone meanwhile
    }
  }
  return undefined;
}

describe("a crash during the embed", () => {
  it("leaves a recording that plays whole, no work copy and nothing listed after the next start", async () => {
    // A large MP4, made fast by joining copies of one clip without encoding again.
    const media = "Recordings/Video/long.mp4";
    const clip = join(home, "clip.mp4");
    make(["-f", "lavfi", "-i", "testsrc2=s=1280x720:r=25:d=10", "-f", "lavfi", "-i", "sine=d=10", "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "20M", "-c:a", "aac", clip]);
    const list = join(home, "clips.txt");
    writeFileSync(list, Array.from({ length: 8 }, () => `file '${clip}'\n`).join(""));
    make(["-f", "concat", "-safe", "0", "-i", list, "-c", "copy", abs(media)]);
    put(media + ".transcript.json", JSON.stringify(transcriptFixture()));
    const before = packets(abs(media));
    const work = abs(media + ".finalizing.mp4");

    void inPage("p.captionRecording(args[0], null); return null;", media);
    // Hold the embed where it is, halfway, so the program dies in the middle of it.
    const pid = await until(
      "the embed to be writing",
      async () => {
        const writer = sidecarWriting(work);
        return writer !== undefined && existsSync(work) ? writer : undefined;
      },
      30_000,
      1,
    );
    process.kill(pid, "SIGSTOP");
    expect(await app.exec("return localStorage.getItem('recordings.pending')")).toBe(JSON.stringify([media]));
    // Web storage reaches the disk on a timer of its own.
    await untilStorageOnDisk(app, { "recordings.pending": JSON.stringify([media]) });
    for (const program of appProcesses(app.exitFile)) process.kill(program, "SIGKILL");
    process.kill(pid, "SIGKILL");
    await app.stop();
    expect(existsSync(work)).toBe(true);

    app = await App.start({ home });
    await until("main", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }));
    await until(
      "recovery to finish",
      async () => (await app.exec<string | null>("return localStorage.getItem('recordings.pending')")) === null && !existsSync(work),
      60_000,
      100,
    );
    expect(readdirSync(dirname(abs(media))).filter((name) => name.includes(".finalizing."))).toEqual([]);
    expectSamePackets(packets(abs(media)), before);
  }, 180_000);
});
