// Caption files as the library keeps and exports them: WebVTT (the side file
// ".captions.vtt") and SRT, over cues of {start, end, text} in seconds. Both
// formats share one time form; only the separator before the milliseconds differs.

export interface CaptionCue {
  start: number;
  end: number;
  /** Lines separated by "\n". */
  text: string;
}

/** "hh:mm:ss.mmm" (more hour digits when needed), with "," in place of "." for SRT. */
export function formatCueTime(seconds: number, separator: "." | "," = "."): string {
  const ms = Math.max(0, Math.round(seconds * 1000));
  const pad = (n: number, width = 2) => String(n).padStart(width, "0");
  return `${pad(Math.floor(ms / 3_600_000))}:${pad(Math.floor(ms / 60_000) % 60)}:${pad(Math.floor(ms / 1000) % 60)}${separator}${pad(ms % 1000, 3)}`;
}

const timeForm = /^(?:(\d+):)?(\d{1,2}):(\d{2})[.,](\d{3})$/;

/** Seconds of a cue time (hours optional, "." or "," before the milliseconds), or undefined. */
export function parseCueTime(text: string): number | undefined {
  const m = timeForm.exec(text.trim());
  if (!m) return undefined;
  return Number(m[1] ?? 0) * 3600 + Number(m[2]) * 60 + Number(m[3]) + Number(m[4]) / 1000;
}

const escapeText = (text: string) => text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

/** The cues as written: inner blank lines collapsed, text trimmed, empty cues left out. */
function cleanCues(cues: readonly CaptionCue[]): CaptionCue[] {
  const out: CaptionCue[] = [];
  for (const cue of cues) {
    const text = cue.text.replace(/\r\n?/g, "\n").replace(/\n[ \t]*(\n[ \t]*)+/g, "\n").trim();
    if (text !== "") out.push({ start: cue.start, end: cue.end, text });
  }
  return out;
}

/** The WebVTT text of the cues; cues with no text are left out. */
export function toWebVtt(cues: readonly CaptionCue[]): string {
  const blocks = cleanCues(cues).map((cue) => `${formatCueTime(cue.start)} --> ${formatCueTime(cue.end)}\n${escapeText(cue.text)}\n`);
  return "WEBVTT\n\n" + blocks.join("\n");
}

/** The cues of a WebVTT text; blocks without a readable timing line are skipped (the header, notes). */
export function parseWebVtt(text: string): CaptionCue[] {
  const cues: CaptionCue[] = [];
  for (const block of text.replace(/\r\n?/g, "\n").split(/\n{2,}/)) {
    const lines = block.split("\n");
    const at = lines.findIndex((line) => line.includes("-->"));
    if (at < 0) continue;
    const line = lines[at]!;
    const arrow = line.indexOf("-->");
    const start = parseCueTime(line.slice(0, arrow));
    // The end is the first word after the arrow; cue settings follow it.
    const end = parseCueTime(line.slice(arrow + 3).trim().split(/\s+/)[0] ?? "");
    if (start === undefined || end === undefined) continue;
    const body = lines
      .slice(at + 1)
      .join("\n")
      .replace(/<[^>]*>/g, "")
      .replace(/&lt;/g, "<")
      .replace(/&gt;/g, ">")
      .replace(/&nbsp;/g, "\u00a0")
      .replace(/&amp;/g, "&")
      .trim();
    cues.push({ start, end, text: body });
  }
  return cues;
}

/** The SRT text of the cues, numbered from 1. */
export function toSrt(cues: readonly CaptionCue[]): string {
  return cleanCues(cues)
    .map((cue, i) => `${i + 1}\n${formatCueTime(cue.start, ",")} --> ${formatCueTime(cue.end, ",")}\n${cue.text}\n`)
    .join("\n");
}

export const vttToSrt = (text: string): string => toSrt(parseWebVtt(text));
