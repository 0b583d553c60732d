// Captioning a one-hour recording, as the pages do it, against FFmpeg alone.
// Run: npx tsx bench/captions.ts (--quick for a 10-second recording; ROUNDS=n
// for more than 3 rounds of each, alternating). Made at run time: a one-hour
// MP4 of about 1 GB (one clip joined without encoding again), its stored
// transcript of about 9,000 words, and a script that differs from what was said
// in places. Prints, with the ratios the product aims for:
//   - "caption it" (fit, cues, WebVTT written, embedded in place) against
//     velmora-ffmpeg running the same embed list (goal ≤ 1.2), and the fit and
//     cues alone against that embed (goal ≤ 0.1);
//   - the decode to scratch audio through the driver against velmora-ffmpeg
//     with the same arguments (goal ≤ 1.05).
import { mkdirSync, readdirSync, rmSync, statSync, unlinkSync, writeFileSync } from "node:fs";
import { cpus, loadavg } from "node:os";
import { join } from "node:path";
import type { VelmoraIpc } from "../framework/page/core";
import { installNodeShell } from "../web/base/ffmpeg/testing/node-shell";
import { ffmpegDirect, scratchFolder } from "../web/base/ffmpeg/testing/media";
import { NodeFilesAdapter } from "../web/library/testing/node-files-adapter";
import { captionCues } from "../web/speech/captions/cues";
import { captionFit } from "../web/speech/captions/fit";
import { pageBundle } from "../tests/e2e/page-bundle";
import { bareSidecar, median } from "./support/measure";

type Pipeline = typeof import("../web/speech/pipeline/index");

const quick = process.argv.includes("--quick");
// The quick run: one clip of 10 s.
const clipSeconds = quick ? 10 : 60;
const clips = quick ? 1 : 60;
const rounds = quick ? 1 : Number(process.env.ROUNDS ?? 3);

const scratch = scratchFolder();
const files = new NodeFilesAdapter(join(scratch.path, "home"));
const shell = installNodeShell();
const transcribeFolder = join(scratch.path, "transcribe");
mkdirSync(transcribeFolder, { recursive: true });

// The page's native side: the sidecar for real, the files plugin over real folders, and the
// speech plugin's scratch folder with a transcriber that only takes what it is handed (the
// benchmark deletes it after the clock stops, as the bare decode's output is).
const page = (globalThis as unknown as { window: { __VELMORA_IPC__: VelmoraIpc } }).window;
const shellIpc = page.__VELMORA_IPC__;
const filesIpc = files.ipc("main");
let scratchNames = 0;
const handed: string[] = [];
page.__VELMORA_IPC__ = {
  ...shellIpc,
  invoke(cmd, args, headers) {
    if (cmd.startsWith("plugin:shell|")) return shellIpc.invoke(cmd, args, headers);
    if (cmd === "plugin:speech|transcription_scratch_path") return Promise.resolve(join(transcribeFolder, `audio-${scratchNames++}.f32`));
    if (cmd === "plugin:speech|transcribe_file") {
      handed.push((args as { path: string }).path);
      return Promise.resolve({ language: "en", duration: 0, segments: [] });
    }
    return filesIpc.invoke(cmd, args, headers);
  },
};
const storage = new Map<string, string>();
(globalThis as unknown as { localStorage: Pick<Storage, "getItem" | "setItem" | "removeItem"> }).localStorage = {
  getItem: (key) => storage.get(key) ?? null,
  setItem: (key, value) => void storage.set(key, value),
  removeItem: (key) => void storage.delete(key),
};

new Function(await pageBundle("pipeline-entry.ts", "pipeline"))();
const pipeline = (page as unknown as { pipeline: Pipeline }).pipeline;

const seconds = (ms: number) => (ms / 1000).toFixed(2) + " s";

/** A small seeded generator, so every run fits the same words. */
function random(seed: number) {
  return () => ((seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0) / 2 ** 32);
}

const vocabulary = (
  "the a we you our this that garden water soil light summer morning evening plant seed root leaf green grow keep cover " +
  "choose early late warm cool dry wet river stone path field house window door table bread story friend voice music " +
  "quick slow bright quiet simple careful honest gentle strong little every other first second third always never often"
).split(" ");

/** What was said (timed words, 150 a minute) and the script it was read from, changed in places. */
function speechAndScript(length: number) {
  const next = random(7);
  const words: { start: number; end: number; text: string; probability: number }[] = [];
  const script: string[] = [];
  let at = 0.5;
  while (at < length - 2) {
    const sentence = Array.from({ length: 6 + Math.floor(next() * 10) }, () => vocabulary[Math.floor(next() * vocabulary.length)]!);
    const roll = next();
    // Mostly read as written; sometimes a word left out, a phrase reworded or an aside added.
    const spoken = roll < 0.05 ? sentence.slice(0, 2).concat(sentence.slice(5)) : roll < 0.08 ? ["so", "as", "I", "said", ...sentence] : sentence;
    const written = roll > 0.97 ? [...sentence.slice(0, 3), "in", "other", "words", ...sentence.slice(3)] : sentence;
    script.push(written.map((w, i) => (i === 0 ? w[0]!.toUpperCase() + w.slice(1) : w)).join(" ") + (next() < 0.3 ? "," : "."));
    for (const text of spoken) {
      const end = at + 0.25 + next() * 0.1;
      words.push({ start: +at.toFixed(3), end: +end.toFixed(3), text, probability: 0.9 });
      at = end + 0.05;
    }
    at += next() < 0.2 ? 1 : 0.2;
  }
  const paragraphs: string[] = [];
  for (let i = 0; i < script.length; i += 6) paragraphs.push(script.slice(i, i + 6).join(" "));
  const segments = [];
  for (let i = 0; i < words.length; i += 12) {
    const part = words.slice(i, i + 12);
    segments.push({ start: part[0]!.start, end: part.at(-1)!.end, text: part.map((w) => w.text).join(" "), words: part });
  }
  return { transcript: { language: "en", duration: length, segments, timing: "speech" }, script: paragraphs.join("\n\n") };
}

try {
  const media = "Recordings/Video/hour.mp4";
  const mediaFile = files.abs(media);
  mkdirSync(files.abs("Recordings/Video"), { recursive: true });
  mkdirSync(files.abs("Scripts"), { recursive: true });
  // A minute of picture and sound at about 2.3 Mbit/s, joined into the hour.
  const clip = join(scratch.path, "clip.mp4");
  await ffmpegDirect([
    "-hide_banner", "-y", "-f", "lavfi", "-i", `testsrc2=s=640x360:r=25:d=${clipSeconds}`, "-f", "lavfi", "-i", `sine=frequency=300:d=${clipSeconds}`,
    "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "2200k", "-maxrate", "2200k", "-bufsize", "4400k", "-c:a", "aac", "-b:a", "128k", clip,
  ]);
  const list = join(scratch.path, "clips.txt");
  writeFileSync(list, Array.from({ length: clips }, () => `file '${clip}'\n`).join(""));
  await ffmpegDirect(["-hide_banner", "-y", "-f", "concat", "-safe", "0", "-i", list, "-c", "copy", mediaFile]);
  const { transcript, script } = speechAndScript(clips * clipSeconds);
  writeFileSync(mediaFile + ".transcript.json", JSON.stringify(transcript));
  writeFileSync(files.abs("Scripts/hour.md"), script);
  const wordCount = transcript.segments.reduce((n, s) => n + s.words.length, 0);
  console.log(
    `${((clips * clipSeconds) / 60).toFixed(1)} min recording of ${(statSync(mediaFile).size / 1e9).toFixed(2)} GB, ${wordCount} words heard; ` +
      `${rounds} rounds of each, alternating; load average ${loadavg()[0]!.toFixed(1)} on ${cpus().length} CPUs`,
  );

  // Fit and cues alone, as "caption it" runs them.
  const fitMs: number[] = [];
  let cueCount = 0;
  for (let round = 0; round < Math.max(rounds, 3); round++) {
    const t0 = performance.now();
    const fit = captionFit(script, transcript);
    cueCount = captionCues(fit.words).length;
    fitMs.push(performance.now() - t0);
  }

  const bare = join(scratch.path, "bare.mp4");
  const embedArgs = () => {
    const args = shell.spawned.findLast((a) => a.includes("title=Captions"))!;
    return [...args.slice(0, -1), bare];
  };
  // The first embed warms the page cache and gives the argument list; it is not counted.
  await pipeline.captionRecording(media, "Scripts/hour.md");
  const captionMs: number[] = [];
  const bareMs: number[] = [];
  const captionIt = async () => {
    const t0 = performance.now();
    await pipeline.captionRecording(media, "Scripts/hour.md");
    captionMs.push(performance.now() - t0);
  };
  const bareEmbed = async () => {
    const args = embedArgs();
    const t0 = performance.now();
    await bareSidecar(args);
    bareMs.push(performance.now() - t0);
    rmSync(bare, { force: true });
  };
  for (let round = 0; round < rounds; round++) {
    if (round % 2 === 0) {
      await captionIt();
      await bareEmbed();
    } else {
      await bareEmbed();
      await captionIt();
    }
    console.log(`round ${round + 1}: caption it ${seconds(captionMs.at(-1)!)}, bare embed ${seconds(bareMs.at(-1)!)}`);
  }
  const embed = median(bareMs);
  console.log(`caption it: median ${seconds(median(captionMs))}, bare embed ${seconds(embed)}, ratio ${(median(captionMs) / embed).toFixed(3)} (goal ≤ 1.2)`);
  console.log(`fit and cues: median ${median(fitMs).toFixed(0)} ms for ${cueCount} cues, ratio to the bare embed ${(median(fitMs) / embed).toFixed(4)} (goal ≤ 0.1)`);

  // The decode to scratch audio: through the driver (transcribeFile up to the plugin), and alone.
  const decodeMs: number[] = [];
  const bareDecodeMs: number[] = [];
  const decodeArgs = () => {
    const args = shell.spawned.findLast((a) => a.includes("pcm_f32le"))!;
    return [...args.slice(0, -1), join(scratch.path, "bare.f32")];
  };
  await pipeline.transcribeFile(mediaFile);
  for (const path of handed.splice(0)) unlinkSync(path);
  const throughDriver = async () => {
    const t0 = performance.now();
    await pipeline.transcribeFile(mediaFile);
    decodeMs.push(performance.now() - t0);
    for (const path of handed.splice(0)) unlinkSync(path);
  };
  const bareDecode = async () => {
    const args = decodeArgs();
    const t0 = performance.now();
    await bareSidecar(args);
    bareDecodeMs.push(performance.now() - t0);
    rmSync(args.at(-1)!, { force: true });
  };
  for (let round = 0; round < rounds; round++) {
    if (round % 2 === 0) {
      await throughDriver();
      await bareDecode();
    } else {
      await bareDecode();
      await throughDriver();
    }
    console.log(`round ${round + 1}: decode through the driver ${seconds(decodeMs.at(-1)!)}, bare ${seconds(bareDecodeMs.at(-1)!)}`);
  }
  if (readdirSync(transcribeFolder).length > 0) throw new Error("scratch audio was left behind");
  console.log(`decode: median ${seconds(median(decodeMs))}, bare ${seconds(median(bareDecodeMs))}, ratio ${(median(decodeMs) / median(bareDecodeMs)).toFixed(3)} (goal ≤ 1.05)`);
} finally {
  shell.uninstall();
  files.dispose();
  scratch.remove();
}
