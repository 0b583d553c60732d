// Checking captions against the speech: cues whose words were not what was
// said, and stretches of speech that no cue covers. The result is kept beside
// the media as ".caption-check.json", tied to the cues it checked by a hash of
// their WebVTT text.
import type { Transcript, TranscriptWord } from "../../library/side-files";
import { toWebVtt, type CaptionCue } from "../../library/webvtt";
import { languageKit, matchLevel, normalizeWord, type LanguageKit } from "../follow/index";
import { captionCues } from "./cues";

export interface Span {
  start: number;
  end: number;
}

export interface CheckFlag {
  kind: "mismatch" | "uncaptioned";
  heard: string;
  start: number;
  end: number;
  /** Set by the editor once the user has dealt with it. */
  resolved?: boolean;
}

export interface CaptionCheck {
  version: 1;
  at: number;
  captions: string;
  embedded?: true;
  flags: CheckFlag[];
}

export type CheckStatus = "unchecked" | "review" | "passed";

export interface FlaggedCue extends CaptionCue {
  flag?: CheckFlag;
}

const allWords = (transcript: Transcript): TranscriptWord[] => transcript.segments.flatMap((s) => s.words ?? []);

/** Merges sorted spans that start within `within` seconds of the previous end. */
function merge(spans: Span[], within: number): Span[] {
  spans.sort((a, b) => a.start - b.start);
  const out: Span[] = [];
  for (const span of spans) {
    const last = out.at(-1);
    if (last && span.start <= last.end + within) last.end = Math.max(last.end, span.end);
    else out.push({ start: span.start, end: span.end });
  }
  return out;
}

/** Where the transcript has words: word intervals merged across gaps under a second. */
export function speechSpans(transcript: Transcript): Span[] {
  return merge(
    allWords(transcript)
      .filter((w) => w.end >= w.start)
      .map((w) => ({ start: w.start, end: w.end })),
    1,
  );
}

export const spansSeconds = (spans: readonly Span[]) => spans.reduce((sum, s) => sum + s.end - s.start, 0);

/** The parts of speech no cue covers (cues widened by half a second). */
export function uncoveredStretches(cues: readonly CaptionCue[], spans: readonly Span[]): Span[] {
  const covered = merge(
    cues.map((c) => ({ start: c.start - 0.5, end: c.end + 0.5 })),
    0,
  );
  const out: Span[] = [];
  for (const span of spans) {
    const parts: Span[] = [];
    let at = span.start;
    for (const c of covered) {
      if (c.end <= at || c.start >= span.end) continue;
      if (c.start > at) parts.push({ start: at, end: c.start });
      at = Math.max(at, c.end);
    }
    if (at < span.end) parts.push({ start: at, end: span.end });
    const whole = parts.length === 1 && parts[0]!.start === span.start && parts[0]!.end === span.end;
    const least = whole ? 0.2 : 1.5;
    // Times are sums of decimals: 1.2 - 1 falls a hair short of 0.2.
    out.push(...parts.filter((p) => p.end - p.start >= least - 1e-9));
  }
  return out;
}

const oneByOne = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Thai}]/u;

/** The words of a text that are compared: no bracketed parts, no fillers, Han and kana one character each. */
export function checkWords(text: string, kit: LanguageKit): string[] {
  const out: string[] = [];
  for (const token of text.replace(/\[[^\]]*\]/g, " ").replace(/\([^)]*\)/g, " ").split(/\s+/)) {
    if (token === "") continue;
    for (const piece of oneByOne.test(token) ? [...token] : [token]) {
      const word = normalizeWord(piece);
      if (word !== "" && !kit.fillers.has(word)) out.push(word);
    }
  }
  return out;
}

function commonLength(a: readonly string[], b: readonly string[], kit: LanguageKit): number {
  let prev = new Array<number>(b.length + 1).fill(0);
  for (const x of a) {
    const row = [0];
    for (let j = 1; j <= b.length; j++) {
      row[j] = matchLevel(b[j - 1]!, x, kit) > 0 ? prev[j - 1]! + 1 : Math.max(prev[j]!, row[j - 1]!);
    }
    prev = row;
  }
  return prev[b.length]!;
}

const mid = (w: TranscriptWord) => (w.start + w.end) / 2;

/** A flag for each cue whose words were not what was heard around it. */
export function mismatchFlags(cues: readonly CaptionCue[], transcript: Transcript): CheckFlag[] {
  const kit = languageKit(transcript.language ?? null);
  const words = allWords(transcript);
  const flags: CheckFlag[] = [];
  for (const cue of cues) {
    const near = words.filter((w) => mid(w) >= cue.start - 0.4 && mid(w) <= cue.end + 0.4);
    const inside = near.filter((w) => mid(w) >= cue.start && mid(w) <= cue.end);
    const cueWords = checkWords(cue.text, kit);
    const nearWords = near.flatMap((w) => checkWords(w.text, kit));
    const insideCount = inside.flatMap((w) => checkWords(w.text, kit)).length;
    const common = commonLength(cueWords, nearWords, kit);
    const longer = Math.max(cueWords.length, insideCount);
    const score = longer === 0 ? 1 : Math.min(common, longer) / longer;
    if (score >= 0.6 || (common > 0 && longer - common < 2)) continue;
    const heard = (inside.length > 0 ? inside : near).map((w) => w.text.trim()).join(" ");
    flags.push({ kind: "mismatch", heard, start: cue.start, end: cue.end });
  }
  return flags;
}

/** A flag for each stretch of speech without captions, cut into cue-sized pieces. */
export function uncaptionedFlags(cues: readonly CaptionCue[], transcript: Transcript): CheckFlag[] {
  const words = allWords(transcript);
  return uncoveredStretches(cues, speechSpans(transcript)).flatMap((stretch) => {
    const said = words.filter((w) => mid(w) >= stretch.start && mid(w) <= stretch.end);
    return captionCues(said.map((w) => ({ start: w.start, end: w.end, text: w.text, source: "transcript" as const }))).map(
      (cue): CheckFlag => ({ kind: "uncaptioned", heard: cue.text.replace(/\n/g, " "), start: cue.start, end: cue.end }),
    );
  });
}

export function checkFlags(cues: readonly CaptionCue[], transcript: Transcript): CheckFlag[] {
  return [...mismatchFlags(cues, transcript), ...uncaptionedFlags(cues, transcript)].sort((a, b) => a.start - b.start);
}

/** FNV-1a (32 bits) over the UTF-16 code units of the cues' WebVTT text, as 8 hex digits. */
export function cuesHash(cues: readonly CaptionCue[]): string {
  const text = toWebVtt(cues);
  let hash = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) hash = Math.imul(hash ^ text.charCodeAt(i), 16777619);
  return (hash >>> 0).toString(16).padStart(8, "0");
}

/**
 * How a stored check stands against the current captions. `appCues` are the
 * cues of ".captions.vtt", undefined when the media has none: a check of the
 * file's own track then still counts.
 */
export function checkStatus(record: CaptionCheck | undefined, appCues: readonly CaptionCue[] | undefined): CheckStatus {
  if (!record) return "unchecked";
  const current = (record.embedded === true && appCues === undefined) || record.captions === cuesHash(appCues ?? []);
  if (!current) return "unchecked";
  return record.flags.length > 0 ? "review" : "passed";
}

const ms = (seconds: number) => Math.round(seconds * 1000);

/** The key of a cue that the editor marks as checked. */
export const cueKey = (cue: CaptionCue) => `${ms(cue.start)} ${ms(cue.end)} ${cue.text}`;

/** Cues with their flags for the editor; flags of speech without a cue become cues of their own. */
export function flagsOnCues(cues: readonly CaptionCue[], flags: readonly CheckFlag[]): FlaggedCue[] {
  const used = new Set<CheckFlag>();
  const out: FlaggedCue[] = cues.map((cue) => {
    const flag = flags.find((f) => !used.has(f) && ms(f.start) === ms(cue.start) && ms(f.end) === ms(cue.end));
    if (!flag) return { ...cue };
    used.add(flag);
    return { ...cue, flag };
  });
  for (const flag of flags) {
    if (!used.has(flag) && flag.kind === "uncaptioned") out.push({ start: flag.start, end: flag.end, text: flag.heard, flag });
  }
  return out.sort((a, b) => a.start - b.start);
}

/**
 * The check record after the user reviewed the cues in the editor, or
 * undefined when the review no longer covers them (a checked cue changed, or a
 * cue without a flag was never looked at).
 */
export function reviewedCheck(checked: ReadonlySet<string>, cues: readonly FlaggedCue[], at = Date.now()): CaptionCheck | undefined {
  const keys = new Set(cues.map(cueKey));
  for (const key of checked) if (!keys.has(key)) return undefined;
  if (cues.some((cue) => !cue.flag && !checked.has(cueKey(cue)))) return undefined;
  return {
    version: 1,
    at,
    captions: cuesHash(cues.map(({ start, end, text }) => ({ start, end, text }))),
    flags: cues
      .filter((cue) => cue.flag && !cue.flag.resolved)
      .map((cue) => ({ kind: cue.flag!.kind ?? "mismatch", heard: cue.flag!.heard ?? "", start: cue.flag!.start, end: cue.flag!.end })),
  };
}
