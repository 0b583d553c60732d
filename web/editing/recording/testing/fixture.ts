/// <reference types="node" />
// Test and benchmark support: a recording of spoken words at known times
// (espeak-ng speaks each word, sox places it), with the transcript and captions
// written from those times.
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Transcript } from "../../../library/side-files";
import { ffmpegDirect } from "../../../base/ffmpeg/testing/media";

export interface SpokenWord {
  text: string;
  start: number;
  end: number;
}

/** Speaks `words` at their times into a WAV of `seconds`; answers each word's heard span. */
export function speakWords(folder: string, words: readonly (readonly [string, number])[], seconds: number): { wav: string; words: SpokenWord[] } {
  mkdirSync(folder, { recursive: true });
  const parts: string[] = [];
  const spoken: SpokenWord[] = [];
  words.forEach(([text, start], i) => {
    const raw = join(folder, `word-${i}.wav`);
    execFileSync("espeak-ng", ["-s", "160", "-w", raw, text]);
    // espeak leaves silence around the word; the heard part is what sox keeps.
    const trimmed = join(folder, `trim-${i}.wav`);
    execFileSync("sox", [raw, "-r", "48000", trimmed, "silence", "1", "0.01", "1%", "reverse", "silence", "1", "0.01", "1%", "reverse"]);
    const length = Number(execFileSync("soxi", ["-D", trimmed]).toString());
    const placed = join(folder, `placed-${i}.wav`);
    execFileSync("sox", [trimmed, placed, "pad", String(start)]);
    parts.push("-v", "1", placed);
    spoken.push({ text, start, end: +(start + length).toFixed(3) });
  });
  const wav = join(folder, "speech.wav");
  execFileSync("sox", ["-m", ...parts, wav, "pad", "0", String(seconds), "trim", "0", String(seconds)]);
  return { wav, words: spoken };
}

export function transcriptOf(words: readonly SpokenWord[], duration: number): Transcript {
  return {
    language: "en",
    duration,
    timing: "speech",
    segments: [{ start: words[0]!.start, end: words.at(-1)!.end, text: words.map((w) => w.text).join(" "), words: words.map((w) => ({ ...w })) }],
  };
}

/** A video of `seconds` (test picture, 30 frames a second) with the speech as AAC. */
export async function videoWithSpeech(path: string, wav: string, seconds: number, size = "320x240"): Promise<string> {
  await ffmpegDirect([
    "-hide_banner", "-y", "-f", "lavfi", "-i", `testsrc=d=${seconds}:s=${size}:r=30`, "-i", wav,
    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", path,
  ]);
  return path;
}
