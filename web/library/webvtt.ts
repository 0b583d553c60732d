// WebVTT captions as the side files keep them: cues of {start, end, text}, times in seconds.

export interface CaptionCue {
  start: number;
  end: number;
  text: string;
}

function clock(seconds: number): string {
  const ms = Math.max(0, Math.round(seconds * 1000));
  const pad = (n: number, width = 2) => String(n).padStart(width, "0");
  return `${pad(Math.floor(ms / 3_600_000))}:${pad(Math.floor(ms / 60_000) % 60)}:${pad(Math.floor(ms / 1000) % 60)}.${pad(ms % 1000, 3)}`;
}

const escapeText = (text: string) => text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

/** The WebVTT text of the cues; cues with no text are left out. */
export function toWebVtt(cues: readonly CaptionCue[]): string {
  const blocks: string[] = [];
  for (const cue of cues) {
    const text = cue.text.replace(/\r\n?/g, "\n").replace(/\n[ \t]*(\n[ \t]*)+/g, "\n").trim();
    if (text === "") continue;
    blocks.push(`${clock(cue.start)} --> ${clock(cue.end)}\n${escapeText(text)}\n`);
  }
  return "WEBVTT\n\n" + blocks.join("\n");
}

const time = String.raw`(?:(\d+):)?(\d{1,2}):(\d{2})[.,](\d{3})`;
const timing = new RegExp(String.raw`^\s*${time}\s*-->\s*${time}`);

const seconds = (h: string | undefined, m: string, s: string, ms: string) => Number(h ?? 0) * 3600 + Number(m) * 60 + Number(s) + Number(ms) / 1000;

/** The cues of a WebVTT text; blocks without a readable timing line are skipped. */
export function parseWebVtt(text: string): CaptionCue[] {
  const cues: CaptionCue[] = [];
  for (const block of text.replace(/\r\n?/g, "\n").split(/\n{2,}/)) {
    const lines = block.split("\n");
    const at = lines.findIndex((line) => line.includes("-->"));
    if (at < 0) continue;
    const m = timing.exec(lines[at]!);
    if (!m) continue;
    const body = lines
      .slice(at + 1)
      .join("\n")
      .replace(/<[^>]*>/g, "")
      .replace(/&lt;/g, "<")
      .replace(/&gt;/g, ">")
      .replace(/&nbsp;/g, "\u00a0")
      .replace(/&amp;/g, "&")
      .trim();
    cues.push({ start: seconds(m[1], m[2]!, m[3]!, m[4]!), end: seconds(m[5], m[6]!, m[7]!, m[8]!), text: body });
  }
  return cues;
}
