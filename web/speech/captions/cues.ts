// Timed words into caption cues: at most two lines of 42 characters and six
// seconds each, closed early at pauses and at the ends of sentences and clauses.
import type { CaptionCue } from "../../library/webvtt";

export type { CaptionCue } from "../../library/webvtt";

export interface TimedWord {
  start: number;
  end: number;
  text: string;
  source: "script" | "transcript";
}

export const cueRules = { maxLineChars: 42, maxLines: 2, maxDuration: 6, minDuration: 1, breakPause: 0.8 } as const;

const slack = 1e-9;
const maxCueChars = cueRules.maxLineChars * cueRules.maxLines;
const closers = "\"'\u201d\u2019)";
const sentenceEnd = new RegExp(`[.!?\u2026][${closers}]*$`);
const clauseEnd = /[,;:\u2014\u2013]$/;

export const endsSentence = (text: string) => sentenceEnd.test(text);
export const endsClause = (text: string) => clauseEnd.test(text);

/** Characters as people count them: code points, not UTF-16 units. */
const chars = (text: string) => {
  let n = 0;
  for (const _ of text) n++;
  return n;
};

/** One line when it fits, else the split between words with the lowest score (the earlier on a tie). */
export function breakLines(text: string): string {
  if (chars(text) <= cueRules.maxLineChars) return text;
  const words = text.split(" ");
  if (words.length < 2) return text;
  const lengths = words.map(chars);
  const total = lengths.reduce((a, b) => a + b, 0) + words.length - 1;
  let best = -1;
  let bestScore = Infinity;
  let first = -1;
  for (let i = 1; i < words.length; i++) {
    first += lengths[i - 1]! + 1;
    const second = total - first - 1;
    const last = words[i - 1]!;
    const score = Math.max(first, second) - (endsSentence(last) || endsClause(last) ? 4 : 0);
    if (score < bestScore) {
      bestScore = score;
      best = i;
    }
  }
  return words.slice(0, best).join(" ") + "\n" + words.slice(best).join(" ");
}

/** Cues of words in time order. */
export function captionCues(words: readonly TimedWord[]): CaptionCue[] {
  const cues: CaptionCue[] = [];
  let group: TimedWord[] = [];
  let groupChars = 0;
  const close = () => {
    if (group.length === 0) return;
    cues.push({
      start: group[0]!.start,
      end: group.at(-1)!.end,
      text: breakLines(group.map((w) => w.text).join(" ")),
    });
    group = [];
    groupChars = 0;
  };
  for (const word of words) {
    const text = word.text.trim();
    if (text === "") continue;
    const length = chars(text);
    if (group.length > 0) {
      // Times are sums of decimals (2.4 - 1.6 is a hair under 0.8): compare with a little slack.
      const pause = word.start - group.at(-1)!.end >= cueRules.breakPause - slack;
      const tooLong = groupChars + 1 + length > maxCueChars;
      const tooSlow = word.end - group[0]!.start > cueRules.maxDuration + slack;
      if (pause || tooLong || tooSlow) close();
    }
    group.push(text === word.text ? word : { ...word, text });
    groupChars += (group.length > 1 ? 1 : 0) + length;
    // A word that alone breaks a limit is a cue of its own.
    const alone = group.length === 1 && (length > maxCueChars || word.end - word.start > cueRules.maxDuration);
    if (alone || (endsSentence(text) && groupChars >= 20) || (endsClause(text) && groupChars >= 50)) close();
  }
  close();
  for (let i = 0; i < cues.length; i++) {
    const cue = cues[i]!;
    if (cue.end - cue.start >= cueRules.minDuration) continue;
    const next = cues[i + 1];
    const end = next ? Math.min(cue.start + cueRules.minDuration, next.start) : cue.start + cueRules.minDuration;
    cue.end = Math.max(cue.end, end);
  }
  return cues;
}
