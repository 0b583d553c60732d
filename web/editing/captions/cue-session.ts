// The cues being edited in the captions (or transcript) editor: adding at the
// playhead, moving starts and ends, flags resolved by edits, and the cues that
// are handed over for saving.
import type { CaptionCue } from "../../library/webvtt";
import type { CheckFlag, FlaggedCue } from "../../speech/captions/index";

export type EditCue = FlaggedCue;

/** The shortest a cue made or moved at the playhead can be, and the length of a new one. */
export const MIN_MOVE = 0.2;
export const MIN_NEW = 0.5;
export const NEW_LENGTH = 2;

/** The index of the cue under `time`, or -1. */
export function cueAt(cues: readonly CaptionCue[], time: number): number {
  return cues.findIndex((cue) => time >= cue.start && time < cue.end);
}

/** Puts an empty cue at the playhead in order; answers the cues and the new cue's index. */
export function addCueAt(cues: readonly EditCue[], playhead: number): { cues: EditCue[]; index: number } {
  const start = Math.max(0, playhead);
  const next = cues.filter((cue) => cue.start > start).reduce((min, cue) => Math.min(min, cue.start), Infinity);
  const end = Math.max(start + MIN_NEW, Math.min(start + NEW_LENGTH, next));
  const out = [...cues];
  let index = out.findIndex((cue) => cue.start > start);
  if (index < 0) index = out.length;
  out.splice(index, 0, { start, end, text: "" });
  return { cues: out, index };
}

/** A changed cue; a change to a flagged cue's words or times settles its flag. */
export function changeCue(cue: EditCue, patch: Partial<CaptionCue>): EditCue {
  const next = { ...cue, ...patch };
  const changed = next.text !== cue.text || next.start !== cue.start || next.end !== cue.end;
  if (changed && cue.flag && !cue.flag.resolved) next.flag = { ...cue.flag, resolved: true };
  return next;
}

export const startAtPlayhead = (cue: EditCue, playhead: number): EditCue =>
  changeCue(cue, { start: Math.max(0, Math.min(playhead, cue.end - MIN_MOVE)) });

export const endAtPlayhead = (cue: EditCue, playhead: number): EditCue => changeCue(cue, { end: Math.max(playhead, cue.start + MIN_MOVE) });

export const resolveFlag = (cue: EditCue): EditCue => (cue.flag ? { ...cue, flag: { ...cue.flag, resolved: true } } : cue);

/** Cues whose flag still wants a look. */
export const flaggedCount = (cues: readonly EditCue[]) => cues.filter((cue) => cue.flag && !cue.flag.resolved).length;

/** What is saved: words trimmed, empty cues left out, in order of start; flags kept for the check record. */
export function cuesToSave(cues: readonly EditCue[]): EditCue[] {
  return cues
    .map((cue) => ({ ...cue, text: cue.text.trim() }))
    .filter((cue) => cue.text !== "")
    .sort((a, b) => a.start - b.start);
}

/** The plain cues of edited ones. */
export const plainCues = (cues: readonly EditCue[]): CaptionCue[] => cues.map(({ start, end, text }) => ({ start, end, text }));

/** Whitespace collapsed, for showing what was heard. */
export const collapse = (text: string) => text.replace(/\s+/g, " ").trim();

/** At most `most` words, with "…" when some were left out. */
export function cutWords(text: string, most = 24): string {
  const words = collapse(text).split(" ").filter(Boolean);
  return words.length > most ? words.slice(0, most).join(" ") + "…" : words.join(" ");
}

export type { CheckFlag };
