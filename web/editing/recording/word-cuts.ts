// The transcript as a list of words to cut by: which words a selection covers,
// and the span a cut or a put-back takes, leaving up to 0.15 s of the silence
// beside the words so no sound of a neighbouring word is clipped.
import type { Transcript } from "../../library/side-files";
import { normalizeWord } from "../../speech/follow/index";
import type { Span } from "./spans";

export interface CutWord {
  start: number;
  end: number;
  text: string;
  /** Starts a paragraph: 2 s or more after the speech before it. */
  paragraph: boolean;
}

const MARGIN = 0.15;
const PARAGRAPH_GAP = 2;
/** Languages written without blanks between words. */
export const UNSPACED = ["zh", "ja", "th", "lo", "km", "my", "yue"];

export function cutWords(transcript: Transcript | undefined): CutWord[] {
  const raw = (transcript?.segments ?? [])
    .flatMap((segment) => segment.words ?? [])
    .map((word) => ({ start: word.start, end: Math.max(word.start, word.end), text: word.text.trim() }))
    .filter((word) => word.text !== "")
    .sort((a, b) => a.start - b.start);
  const out: CutWord[] = [];
  let latest = -Infinity;
  for (const word of raw) {
    const previous = out[out.length - 1];
    if (previous && normalizeWord(word.text) === "") {
      previous.text += word.text;
      previous.end = Math.max(previous.end, word.end);
    } else out.push({ ...word, paragraph: out.length > 0 && word.start - latest >= PARAGRAPH_GAP });
    latest = Math.max(latest, word.end);
  }
  return out;
}

export const isCutWord = (word: CutWord, cuts: readonly Span[]) => {
  const mid = (word.start + word.end) / 2;
  return cuts.some((cut) => mid >= cut.start && mid <= cut.end);
};

/** The speech around the selected words `from`..`to` (indexes, inclusive) and the margins left towards it. */
function around(words: readonly CutWord[], from: number, to: number) {
  const first = words[from]!.start;
  let last = words[from]!.end;
  for (let i = from; i <= to; i++) last = Math.max(last, words[i]!.end);
  let before = -Infinity;
  for (let i = 0; i < from; i++) before = Math.max(before, words[i]!.end);
  let after = Infinity;
  for (let i = to + 1; i < words.length; i++) after = Math.min(after, words[i]!.start);
  return {
    first,
    last,
    before,
    after,
    marginBefore: Math.min(MARGIN, Math.max(0, first - before) / 2),
    marginAfter: Math.min(MARGIN, Math.max(0, after - last) / 2),
  };
}

/** The cut for the selected words, or null when all of them are cut already. */
export function wordCutSpan(words: readonly CutWord[], from: number, to: number, cuts: readonly Span[], duration: number): Span | null {
  if (words.slice(from, to + 1).every((word) => isCutWord(word, cuts))) return null;
  const a = around(words, from, to);
  return { start: a.before === -Infinity ? 0 : a.before + a.marginBefore, end: a.after === Infinity ? duration : a.after - a.marginAfter };
}

/** The span to put back for the selected words, or null when none of them is cut. */
export function wordPutBackSpan(words: readonly CutWord[], from: number, to: number, cuts: readonly Span[], duration: number): Span | null {
  if (!words.slice(from, to + 1).some((word) => isCutWord(word, cuts))) return null;
  const a = around(words, from, to);
  return { start: a.before === -Infinity ? 0 : a.first - a.marginBefore, end: a.after === Infinity ? duration : a.last + a.marginAfter };
}
