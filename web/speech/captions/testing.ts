// Test support: transcripts of given words at given times.
import type { Transcript } from "../../library/side-files";

export interface SaidWord {
  text: string;
  start: number;
  end: number;
}

/** Words of `text` said one after another from `from`: `each` seconds long, `gap` apart; "|" adds a pause of `pause`. */
export function say(text: string, from = 0, each = 0.3, gap = 0.05, pause = 1): SaidWord[] {
  const out: SaidWord[] = [];
  let at = from;
  for (const word of text.split(/\s+/).filter(Boolean)) {
    if (word === "|") {
      at += pause;
      continue;
    }
    out.push({ text: word, start: +at.toFixed(3), end: +(at + each).toFixed(3) });
    at += each + gap;
  }
  return out;
}

/** A transcript with one segment per run of words. */
export function transcriptOf(words: readonly SaidWord[], language = "en", timing?: "speech"): Transcript {
  const transcript: Transcript = {
    language,
    duration: words.at(-1)?.end ?? 0,
    segments: words.length
      ? [{ start: words[0]!.start, end: words.at(-1)!.end, text: words.map((w) => w.text).join(" "), words: words.map((w) => ({ ...w, probability: 0.9 })) }]
      : [],
  };
  if (timing) transcript.timing = timing;
  return transcript;
}
