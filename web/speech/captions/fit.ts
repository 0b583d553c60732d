// Fitting a recording's transcript to the script it was read from, so that the
// captions show the written words (their spelling and punctuation) at the
// times they were heard. Unique three-word phrases found once on both sides
// anchor the two texts; the stretches between anchors are aligned word by
// word; what is left is reported as skipped, reworded or unscripted.
import type { SkippedEntry, Transcript } from "../../library/side-files";
import { languageKit, matchLevel, normalizeWord, scriptWordsFromText, type LanguageKit, type MatchLevel } from "../follow/index";
import type { TimedWord } from "./cues";

export type SkippedWord = Omit<SkippedEntry, "resolved" | "heard"> & { heard?: string; resolved?: boolean };

export interface CaptionFit {
  words: TimedWord[];
  /** Script words that got no time: reworded or skipped. */
  unspoken: string[];
  /** Heard words kept as captions without a script word. */
  unscripted: string[];
  /** The share of heard words matched in runs of three or more; null with fewer than 12 heard words. */
  fit: number | null;
  skipped: SkippedWord[];
}

interface ScriptWord {
  norm: string;
  written: string;
  /** The next word follows with no space between (after a hyphen). */
  glued: boolean;
  name: boolean;
}

interface HeardWord {
  norm: string;
  text: string;
  start: number;
  end: number;
}

/** A matched pair: heard word index, script word index. */
type Pair = [number, number];

const MAX_GAP = 400;

/** Paragraphs of the script without its bracketed notes, as `splitParagraphs` cuts them. */
function scriptParagraphs(text: string): string[] {
  return text
    .replace(/\[[^\]\n]*\]/g, "")
    .replace(/\r\n?/g, "\n")
    .split(/\n\s*\n/)
    .map((p) => p.trim())
    .filter((p) => p !== "");
}

export function scriptWordList(text: string): ScriptWord[] {
  const model = scriptWordsFromText(scriptParagraphs(text));
  const words: ScriptWord[] = model.words.map((norm) => ({ norm, written: "", glued: false, name: model.names.has(norm) }));
  for (const pieces of model.paragraphs) {
    pieces.forEach((piece, i) => {
      if (piece.kind !== "word" || piece.index === undefined) return;
      const word = words[piece.index]!;
      word.written += piece.text;
      const next = pieces[i + 1];
      if (next && next.index !== piece.index) word.glued = next.kind === "word";
    });
  }
  return words;
}

function heardWordList(transcript: Transcript): HeardWord[] {
  const out: HeardWord[] = [];
  for (const segment of transcript.segments) {
    for (const word of segment.words ?? []) {
      const norm = normalizeWord(word.text);
      if (norm !== "") out.push({ norm, text: word.text.trim(), start: word.start, end: word.end });
    }
  }
  return out;
}

/** Positions of the three-word sequences that occur exactly once. */
function uniqueTriples(words: readonly string[]): Map<string, number> {
  const seen = new Map<string, number>();
  for (let i = 0; i + 2 < words.length; i++) {
    const key = `${words[i]} ${words[i + 1]} ${words[i + 2]}`;
    seen.set(key, seen.has(key) ? -1 : i);
  }
  for (const [key, at] of seen) if (at < 0) seen.delete(key);
  return seen;
}

/** The longest chain of pairs (sorted by heard position) whose script positions rise strictly. */
function longestRisingChain(pairs: readonly Pair[]): Pair[] {
  const tails: number[] = []; // index into pairs of the smallest tail of each length
  const previous: number[] = new Array<number>(pairs.length).fill(-1);
  for (let i = 0; i < pairs.length; i++) {
    const s = pairs[i]![1];
    let lo = 0;
    let hi = tails.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (pairs[tails[mid]!]![1] < s) lo = mid + 1;
      else hi = mid;
    }
    if (lo > 0) previous[i] = tails[lo - 1]!;
    tails[lo] = i;
  }
  const chain: Pair[] = [];
  for (let i = tails.at(-1) ?? -1; i >= 0; i = previous[i]!) chain.push(pairs[i]!);
  return chain.reverse();
}

function anchorPairs(heard: readonly HeardWord[], script: readonly ScriptWord[]): Pair[] {
  const inHeard = uniqueTriples(heard.map((w) => w.norm));
  const inScript = uniqueTriples(script.map((w) => w.norm));
  const pairs: Pair[] = [];
  for (const [key, h] of inHeard) {
    const s = inScript.get(key);
    if (s !== undefined) pairs.push([h, s]);
  }
  pairs.sort((a, b) => a[0] - b[0]);
  const matched: Pair[] = [];
  for (const [h, s] of longestRisingChain(pairs)) {
    for (let k = 0; k < 3; k++) {
      const last = matched.at(-1);
      if (!last || (h + k > last[0] && s + k > last[1])) matched.push([h + k, s + k]);
    }
  }
  return matched;
}

const pairScore = [-1, 1, 2] as const;

/** Global alignment of heard[h0, h1) against script[s0, s1); the matched pairs in order. */
function alignStretch(
  heard: readonly HeardWord[],
  script: readonly ScriptWord[],
  h0: number,
  h1: number,
  s0: number,
  s1: number,
  kit: LanguageKit,
): Pair[] {
  const rows = h1 - h0;
  const cols = s1 - s0;
  if (rows === 0 || cols === 0) return [];
  const width = cols + 1;
  const score = new Int32Array((rows + 1) * width);
  const level = new Uint8Array((rows + 1) * width);
  for (let j = 0; j <= cols; j++) score[j] = -j;
  for (let i = 1; i <= rows; i++) {
    score[i * width] = -i;
    const h = heard[h0 + i - 1]!.norm;
    for (let j = 1; j <= cols; j++) {
      const w = script[s0 + j - 1]!;
      const c: MatchLevel = matchLevel(h, w.norm, kit, w.name);
      level[i * width + j] = c;
      score[i * width + j] = Math.max(
        score[(i - 1) * width + j - 1]! + pairScore[c],
        score[(i - 1) * width + j]! - 1,
        score[i * width + j - 1]! - 1,
      );
    }
  }
  const out: Pair[] = [];
  let i = rows;
  let j = cols;
  while (i > 0 && j > 0) {
    const here = score[i * width + j]!;
    const c = level[i * width + j]! as MatchLevel;
    if (c > 0 && score[(i - 1) * width + j - 1]! + pairScore[c] === here) {
      out.push([h0 + i - 1, s0 + j - 1]);
      i--;
      j--;
    } else if (score[(i - 1) * width + j]! - 1 === here) i--;
    else if (score[i * width + j - 1]! - 1 === here) j--;
    else {
      i--;
      j--;
    }
  }
  return out.reverse();
}

function alignAll(heard: readonly HeardWord[], script: readonly ScriptWord[], anchors: readonly Pair[], kit: LanguageKit): Pair[] {
  const out: Pair[] = [];
  let prev: Pair = [-1, -1];
  for (const next of [...anchors, [heard.length, script.length] as Pair]) {
    const h0 = prev[0] + 1;
    const s0 = prev[1] + 1;
    if (next[0] - h0 <= MAX_GAP && next[1] - s0 <= MAX_GAP) out.push(...alignStretch(heard, script, h0, next[0], s0, next[1], kit));
    if (next[0] < heard.length) out.push(next);
    prev = next;
  }
  return out;
}

function fitShare(pairs: readonly Pair[], heardCount: number): number | null {
  if (heardCount < 12) return null;
  let inRuns = 0;
  let run = 1;
  for (let i = 1; i <= pairs.length; i++) {
    const a = pairs[i - 1]!;
    const b = pairs[i];
    if (b && b[0] === a[0] + 1 && b[1] === a[1] + 1) run++;
    else {
      if (run >= 3) inRuns += run;
      run = 1;
    }
  }
  return inRuns / heardCount;
}

/** Written words joined by blanks, glued words without one. */
function joinWritten(words: readonly ScriptWord[]): string {
  let text = "";
  words.forEach((w, i) => (text += w.written + (i < words.length - 1 && !w.glued ? " " : "")));
  return text;
}

export function captionFit(scriptText: string, transcript: Transcript): CaptionFit {
  const kit = languageKit(transcript.language ?? null);
  const script = scriptWordList(scriptText);
  const heard = heardWordList(transcript);
  const pairs = alignAll(heard, script, anchorPairs(heard, script), kit);

  // Timed words carry the script index of script words, for gluing.
  const timed: (TimedWord & { index?: number })[] = [];
  const unspoken: string[] = [];
  const unscripted: string[] = [];
  const skipped: SkippedWord[] = [];
  const firstStart = heard[0]?.start ?? 0;
  const lastEnd = heard.at(-1)?.end ?? 0;

  const keepHeard = (words: readonly HeardWord[]) => {
    for (const w of words) timed.push({ start: w.start, end: w.end, text: w.text, source: "transcript" });
  };

  for (let p = 0; p <= pairs.length; p++) {
    const prev = pairs[p - 1];
    const next = pairs[p];
    const hs = heard.slice(prev ? prev[0] + 1 : 0, next ? next[0] : heard.length);
    const ss = script.slice(prev ? prev[1] + 1 : 0, next ? next[1] : script.length);
    const heardText = hs.map((w) => w.text).join(" ");
    if (ss.length === 0) {
      if (hs.length >= 3) {
        keepHeard(hs);
        unscripted.push(...hs.map((w) => w.text));
        skipped.push({ text: heardText, heard: heardText, at: hs[0]!.start, kind: "unscripted" });
      }
    } else if (hs.length >= 3 && ss.length >= 3) {
      keepHeard(hs);
      unspoken.push(...ss.map((w) => w.written));
      skipped.push({ text: joinWritten(ss), heard: heardText, at: hs[0]!.start, kind: "reworded" });
    } else {
      const from = prev ? heard[prev[0]]!.end : firstStart;
      const to = next ? heard[next[0]]!.start : lastEnd;
      const gap = to - from;
      const atEnd = !prev || !next;
      if ((hs.length === 0 && atEnd) || ss.length > 2 || gap < 0.12 * ss.length || gap > 0.5 * ss.length) {
        unspoken.push(...ss.map((w) => w.written));
        if (ss.length >= 3) skipped.push({ text: joinWritten(ss), at: from, kind: "skipped" });
      } else {
        const weights = ss.map((w) => [...w.written].length + 1);
        const total = weights.reduce((a, b) => a + b, 0);
        let at = from;
        ss.forEach((w, k) => {
          const end = from + (gap * weights.slice(0, k + 1).reduce((a, b) => a + b, 0)) / total;
          timed.push({ start: at, end, text: w.written, source: "script", index: (prev ? prev[1] + 1 : 0) + k });
          at = end;
        });
      }
    }
    if (next) {
      const h = heard[next[0]]!;
      timed.push({ start: h.start, end: h.end, text: script[next[1]]!.written, source: "script", index: next[1] });
    }
  }

  timed.sort((a, b) => a.start - b.start);
  const words: TimedWord[] = [];
  let glueFrom: number | undefined;
  for (const w of timed) {
    const last = words.at(-1);
    if (last && glueFrom !== undefined && w.index === glueFrom + 1) {
      last.text += w.text;
      last.end = Math.max(last.end, w.end);
    } else {
      words.push({ start: w.start, end: w.end, text: w.text, source: w.source });
    }
    glueFrom = w.index !== undefined && script[w.index]!.glued ? w.index : undefined;
  }
  return { words, unspoken, unscripted, fit: fitShare(pairs, heard.length), skipped };
}
