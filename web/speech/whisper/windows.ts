// Whisper reads a file in 30-second windows. These rules turn one window's generated tokens into
// transcript segments and say where the next window starts: at the last segment the model
// closed, so a sentence cut by the window's end is heard again whole.
import type { TranscriptSegment, TranscriptWord } from "../../library/side-files";

export const SAMPLES_PER_FRAME = 160; // 10 ms mel frames at 16 kHz
export const WINDOW_FRAMES = 3000; // 30 s

export interface TokenRules {
  /** The first timestamp token ("<|0.00|>"); later ones step by 0.02 s. */
  timestampBegin: number;
  endOfText: number;
  /** Whether a token is special (start, language, task, timestamps, end...). */
  special(token: number): boolean;
  decode(tokens: number[]): string;
}

const round2 = (seconds: number): number => Math.round(seconds * 100) / 100;
const isTimestamp = (rules: TokenRules, token: number): boolean => token >= rules.timestampBegin;

/** The tokens a window keeps (from `offset` in `tokens`), and how many frames the next window moves on. */
export function advanceWindow(tokens: number[], rules: TokenRules, windowFrames: number): { kept: number[]; offset: number; frames: number } {
  const first = tokens.findIndex((token) => isTimestamp(rules, token));
  let seq = first < 0 ? [] : tokens.slice(first);
  if (seq.length > 0 && seq[seq.length - 1] === rules.endOfText) seq = seq.slice(0, -1);
  let pair = -1;
  for (let i = seq.length - 2; i >= 0; i--) {
    if (isTimestamp(rules, seq[i]!) && isTimestamp(rules, seq[i + 1]!)) {
      pair = i;
      break;
    }
  }
  const n = seq.length;
  const endsSingle = n > 0 && isTimestamp(rules, seq[n - 1]!) && (n < 2 || !isTimestamp(rules, seq[n - 2]!));
  const offset = Math.max(0, first);
  if (pair < 0 || endsSingle) return { kept: seq, offset, frames: windowFrames };
  return { kept: seq.slice(0, pair + 1), offset, frames: Math.max(1, seq[pair]! - rules.timestampBegin) * 2 };
}

interface OpenSegment {
  start: number | null;
  words: TranscriptWord[];
}

function closeSegment(open: OpenSegment, end: number | null): TranscriptSegment | null {
  const words = open.words
    .map((word) => ({ ...word, text: word.text.trim() }))
    .filter((word) => word.text && !word.text.startsWith("[") && !word.text.startsWith("("));
  if (words.length === 0) return null;
  return {
    start: open.start ?? words[0]!.start,
    end: end ?? Math.max(...words.map((word) => word.end)),
    text: words.map((word) => word.text).join(" "),
    words,
  };
}

/**
 * Segments of one window's kept tokens. `times` holds each token's time within the window
 * (seconds, from the model's cross-attention), in step with `tokens`.
 */
export function buildSegments(tokens: number[], times: number[], windowStart: number, rules: TokenRules): TranscriptSegment[] {
  const segments: TranscriptSegment[] = [];
  const timeOf = (k: number): number => round2(windowStart + (times[k] ?? times[times.length - 1] ?? 0));
  let open: OpenSegment = { start: null, words: [] };
  for (let k = 0; k < tokens.length; ) {
    const token = tokens[k]!;
    if (isTimestamp(rules, token)) {
      const at = round2(windowStart + (token - rules.timestampBegin) * 0.02);
      const closed = closeSegment(open, at);
      if (closed) segments.push(closed);
      open = { start: at, words: [] };
      k++;
      continue;
    }
    if (rules.special(token)) {
      k++;
      continue;
    }
    // A character may be split across tokens: decode until it is whole.
    let end = k + 1;
    let text = rules.decode(tokens.slice(k, end));
    while (text.endsWith("\uFFFD") && end < tokens.length && !rules.special(tokens[end]!)) {
      end++;
      text = rules.decode(tokens.slice(k, end));
    }
    const start = timeOf(k);
    const wordEnd = Math.max(end < tokens.length ? timeOf(end) : timeOf(end - 1), start);
    const last = open.words[open.words.length - 1];
    if (/^\s/.test(text) || !last) open.words.push({ start, end: wordEnd, text: text.trimStart(), probability: 1 });
    else {
      last.text += text;
      last.end = Math.max(last.end, wordEnd);
    }
    k = end;
  }
  const closed = closeSegment(open, null);
  if (closed) segments.push(closed);
  return segments;
}
