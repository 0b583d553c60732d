// The side files of a recording moved onto the edited media's clock: words,
// segments, captions and skipped words keep only what is still heard, at the
// times it is heard once the cuts are out and the speed is changed.
import type { CaptionCue, SkippedEntry, Transcript, TranscriptSegment, TranscriptWord } from "../../library/side-files";
import { keptBefore } from "./chapters";
import { MIN_SPAN, type Span } from "./spans";

const inKept = (keep: readonly Span[], t: number) => keep.some((span) => t >= span.start && t <= span.end);
const midpoint = (word: { start: number; end: number }) => (word.start + Math.max(word.start, word.end)) / 2;
const round = (value: number) => Math.round(value * 1e6) / 1e6;

/** The original time `t` in the edited media: kept seconds before it over the speed. */
export const editedAt = (keep: readonly Span[], t: number, speed: number) => round(keptBefore(keep, t) / speed);

export function retimeTranscript(transcript: Transcript, keep: readonly Span[], speed: number): Transcript {
  const map = (t: number) => editedAt(keep, t, speed);
  const segments: TranscriptSegment[] = [];
  for (const segment of transcript.segments) {
    if (segment.words && segment.words.length > 0) {
      const words: TranscriptWord[] = segment.words
        .filter((word) => inKept(keep, midpoint(word)))
        .map((word) => ({ ...word, start: map(word.start), end: map(Math.max(word.start, word.end)) }));
      if (words.length === 0) continue;
      const text = words.length === segment.words.length ? segment.text : words.map((word) => word.text.trim()).join(" ");
      segments.push({ ...segment, start: words[0]!.start, end: words[words.length - 1]!.end, text, words });
    } else {
      const start = map(segment.start);
      const end = map(segment.end);
      if (end - start <= 0) continue;
      const { words: _none, ...rest } = segment;
      segments.push({ ...rest, start, end });
    }
  }
  const kept = keep.reduce((sum, span) => sum + span.end - span.start, 0);
  return { ...transcript, duration: round(kept / speed), segments };
}

/** The words a cue shows, line by line. */
const cueLines = (text: string) => text.split("\n").map((line) => line.split(/\s+/).filter(Boolean));

/**
 * Captions on the edited clock. A cue keeps the text of the words still heard:
 * its written words are matched in order and in proportion to the words heard
 * inside it, so a cue half inside a cut keeps the half that was not cut.
 */
export function retimeCaptions(cues: readonly CaptionCue[], keep: readonly Span[], speed: number, words: readonly TranscriptWord[]): CaptionCue[] {
  const out: CaptionCue[] = [];
  const sorted = [...words].sort((a, b) => a.start - b.start);
  for (const cue of cues) {
    const kept = keptBefore(keep, cue.end) - keptBefore(keep, cue.start);
    if (kept <= 0 || kept < MIN_SPAN) continue;
    const heard = sorted.filter((word) => {
      const mid = midpoint(word);
      return mid >= cue.start && mid <= cue.end;
    });
    const heardKept = heard.map((word) => inKept(keep, midpoint(word)));
    let text: string;
    if (heard.length === 0) text = kept >= (cue.end - cue.start) / 2 ? cue.text : "";
    else if (heardKept.every(Boolean)) text = cue.text;
    else if (!heardKept.some(Boolean)) text = "";
    else {
      const lines = cueLines(cue.text);
      const total = lines.reduce((sum, line) => sum + line.length, 0);
      let index = 0;
      text = lines
        .map((line) =>
          line
            .filter(() => {
              const match = Math.min(heard.length - 1, Math.floor(((index++ + 0.5) * heard.length) / total));
              return heardKept[match];
            })
            .join(" "),
        )
        .filter((line) => line !== "")
        .join("\n");
    }
    if (text.trim() === "") continue;
    const previousEnd = out.length ? out[out.length - 1]!.end : 0;
    const start = Math.max(previousEnd, editedAt(keep, cue.start, speed));
    const end = editedAt(keep, cue.end, speed);
    if (end - start < MIN_SPAN / speed) continue;
    out.push({ ...cue, start, end, text });
  }
  return out;
}

export const retimeSkipped = (entries: readonly SkippedEntry[], keep: readonly Span[], speed: number): SkippedEntry[] =>
  entries.map((entry) => ({ ...entry, at: editedAt(keep, entry.at, speed) }));

/** Every word of a transcript, in order. */
export const transcriptWords = (transcript: Transcript | undefined): TranscriptWord[] =>
  (transcript?.segments ?? []).flatMap((segment) => segment.words ?? []);
