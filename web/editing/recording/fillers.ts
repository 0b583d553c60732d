// Finding filler words and long pauses in a transcript, as cuts and mutes that
// never touch a spoken word.
import type { Transcript } from "../../library/side-files";
import { languageKit, normalizeWord } from "../../speech/follow/index";
import { mergeSpans, MIN_SPAN, type Span } from "./spans";

export interface FillerOptions {
  fillers: boolean;
  fillersAs: "mute" | "cut";
  pauses: boolean;
  /** Seconds: 0.75, 1, 1.5 or 2. */
  pauseLonger: number;
  /** Silence left beside the words when cutting. */
  margin: number;
}

export const defaultFillerOptions = (): FillerOptions => ({ fillers: true, fillersAs: "mute", pauses: true, pauseLonger: 1, margin: 0.15 });

export interface FillerPlan {
  cuts: Span[];
  mutes: Span[];
  /** Filler words found. */
  fillers: number;
  /** Long pauses found. */
  pauses: number;
}

const MUTE_PAD = 0.04;

interface PlanWord {
  start: number;
  end: number;
  filler: boolean;
}

export function isFiller(word: string, fillers: ReadonlySet<string>): boolean {
  return fillers.has(word) || fillers.has(word.replace(/(.)\1+/gu, "$1$1")) || fillers.has(word.replace(/(.)\1+/gu, "$1"));
}

/** Spans with the given intervals taken out. */
function subtract(spans: readonly Span[], holes: readonly Span[]): Span[] {
  let out = [...spans];
  for (const hole of holes) {
    const next: Span[] = [];
    for (const span of out) {
      if (hole.end <= span.start || hole.start >= span.end) next.push(span);
      else {
        if (hole.start > span.start) next.push({ start: span.start, end: hole.start });
        if (hole.end < span.end) next.push({ start: hole.end, end: span.end });
      }
    }
    out = next;
  }
  return out;
}

export function planFillerCuts(transcript: Transcript, options: FillerOptions, duration = transcript.duration ?? 0): FillerPlan {
  const kit = languageKit(transcript.language);
  const words: PlanWord[] = transcript.segments
    .flatMap((segment) => segment.words ?? [])
    .map((word) => ({ start: word.start, end: Math.max(word.start, word.end), form: normalizeWord(word.text) }))
    .filter((word) => word.form !== "")
    .map((word) => ({ start: word.start, end: word.end, filler: isFiller(word.form, kit.fillers) }))
    .sort((a, b) => a.start - b.start);
  const end = Math.max(duration, ...words.map((word) => word.end));

  // The speech around each word: the latest end of spoken words before it, the earliest start after it.
  const speechBefore: number[] = [];
  let latest = -Infinity;
  for (const word of words) {
    speechBefore.push(latest);
    if (!word.filler) latest = Math.max(latest, word.end);
  }
  const speechAfter: number[] = new Array<number>(words.length);
  let earliest = Infinity;
  for (let i = words.length - 1; i >= 0; i--) {
    speechAfter[i] = earliest;
    if (!words[i]!.filler) earliest = Math.min(earliest, words[i]!.start);
  }

  const cuts: Span[] = [];
  const mutes: Span[] = [];
  let fillers = 0;
  const cutFiller = new Set<number>();
  for (let i = 0; i < words.length; ) {
    if (!words[i]!.filler) {
      i++;
      continue;
    }
    let j = i;
    let runEnd = words[i]!.end;
    while (j + 1 < words.length && words[j + 1]!.filler) runEnd = Math.max(runEnd, words[++j]!.end);
    const first = words[i]!;
    const p = speechBefore[i]!;
    const n = speechAfter[j]!;
    fillers += j - i + 1;
    if (options.fillers && options.fillersAs === "mute") {
      mutes.push({
        start: Math.max(0, first.start - Math.min(MUTE_PAD, Math.max(0, first.start - p))),
        end: runEnd + Math.min(MUTE_PAD, Math.max(0, n - runEnd)),
      });
    } else if (options.fillers) {
      const start = p === -Infinity ? first.start : p + Math.min(options.margin, Math.max(0, first.start - p));
      const stop = n === Infinity ? runEnd : n - Math.min(options.margin, Math.max(0, n - runEnd));
      cuts.push({ start, end: stop });
      for (let k = i; k <= j; k++) cutFiller.add(k);
    }
    i = j + 1;
  }

  let pauses = 0;
  const pauseCuts: Span[] = [];
  if (words.length > 0) {
    const m = options.margin;
    if (words[0]!.start > options.pauseLonger) {
      pauses++;
      pauseCuts.push({ start: 0, end: words[0]!.start - m });
    }
    let latestEnd = words[0]!.end;
    for (let i = 1; i < words.length; i++) {
      const word = words[i]!;
      if (word.start - latestEnd > options.pauseLonger && !cutFiller.has(i - 1)) {
        pauses++;
        pauseCuts.push({ start: latestEnd + m, end: word.start - m });
      }
      latestEnd = Math.max(latestEnd, word.end);
    }
    if (end - latestEnd > options.pauseLonger) {
      pauses++;
      pauseCuts.push({ start: latestEnd + m, end });
    }
    if (options.pauses) cuts.push(...pauseCuts);
  }

  const spoken = words.filter((word) => !word.filler);
  return {
    cuts: mergeSpans(subtract(cuts, spoken), end).filter((span) => span.end - span.start >= MIN_SPAN),
    mutes: mergeSpans(subtract(mutes, spoken), end),
    fillers,
    pauses,
  };
}
