// Rebuilding paragraphs from the lines a text recogniser found on photographed
// pages: noise and page numbers go, lines are grouped by block and spacing, and
// a paragraph broken by a page turn is joined again.
import { paragraph, type ScriptBlock } from "./model";
import { joinLines, pageNumberLine } from "./pdf-layout";

export interface Box {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

/** A recognised line, as the recogniser reports it (the fields used here). */
export interface PhotoLine {
  text: string;
  confidence: number;
  bbox: Box;
  baseline?: Box | null;
  /** Which block and which paragraph of the page it belongs to. */
  block: number;
  paragraph: number;
}

/** White space collapsed; bullets, bars and stray marks taken off both ends. */
export function cleanLine(text: string): string {
  return text
    .replace(/\s+/g, " ")
    .replace(/^[\s|_~•·,`'´]+/, "")
    .replace(/[\s|_~`´]+$/, "")
    .trim();
}

const endsSentence = /[.!?:;"'“”‘’)\]。！？]$/;
const hyphenated = /\p{L}-$/u;
const tight = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Thai}\u3000-\u303F\uFF00-\uFFEF]/u;

function joinSeam(text: string, line: string): string {
  if (tight.test(text.slice(-1)) && tight.test(line.charAt(0))) return text + line;
  return joinLines(text, line);
}

/** The upper median. */
function median(values: readonly number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)] ?? 0;
}

const baseOf = (line: PhotoLine) => (line.baseline ? (line.baseline.y0 + line.baseline.y1) / 2 : line.bbox.y1);
const widthOf = (line: PhotoLine) => line.bbox.x1 - line.bbox.x0;

/** The paragraphs of one page, in reading order. */
export function pageParagraphs(found: readonly PhotoLine[]): string[] {
  const lines = found
    .map((line) => ({ ...line, text: cleanLine(line.text.replace(/ﬁ/g, "fi").replace(/ﬂ/g, "fl")) }))
    .filter((line) => /[\p{L}\p{N}]/u.test(line.text) && line.confidence >= 50);
  if (lines.length && pageNumberLine.test(lines[0]!.text)) lines.shift();
  if (lines.length && pageNumberLine.test(lines[lines.length - 1]!.text)) lines.pop();
  if (!lines.length) return [];

  const h = median(lines.map((line) => line.bbox.y1 - line.bbox.y0));
  const distances: number[] = [];
  for (let i = 1; i < lines.length; i++) {
    if (lines[i]!.block !== lines[i - 1]!.block) continue;
    const distance = baseOf(lines[i]!) - baseOf(lines[i - 1]!);
    if (distance >= h / 2 && distance <= 3 * h) distances.push(distance);
  }
  const gap = distances.length >= 3 ? median(distances) : 1.5 * h;
  const longest = new Map<number, number>();
  for (const line of lines) longest.set(line.block, Math.max(longest.get(line.block) ?? 0, widthOf(line)));

  const paragraphs: string[] = [];
  lines.forEach((line, i) => {
    const prev = lines[i - 1];
    let fresh: boolean;
    if (!prev) fresh = true;
    else if (line.block !== prev.block) {
      const continues = (!endsSentence.test(prev.text) && /^[\p{Ll}\p{N}]/u.test(line.text)) || hyphenated.test(prev.text);
      fresh = !continues;
    } else {
      const distance = baseOf(line) - baseOf(prev);
      if (distance <= 0 || distance > 1.45 * gap) fresh = !hyphenated.test(prev.text);
      else
        fresh =
          line.paragraph !== prev.paragraph &&
          endsSentence.test(prev.text) &&
          widthOf(prev) < 0.8 * (longest.get(prev.block) ?? 0) &&
          !prev.text.endsWith("-");
    }
    if (fresh) paragraphs.push(line.text);
    else paragraphs[paragraphs.length - 1] = joinSeam(paragraphs[paragraphs.length - 1]!, line.text);
  });
  return paragraphs;
}

/** The pages' paragraphs as one document: a page that starts mid-sentence continues the paragraph before it. */
export function joinPages(pages: readonly (readonly string[])[]): ScriptBlock[] {
  const all: string[] = [];
  for (const page of pages) {
    page.forEach((text, i) => {
      const last = all[all.length - 1];
      if (i === 0 && last !== undefined && !endsSentence.test(last) && /^\p{Ll}/u.test(text)) all[all.length - 1] = joinSeam(last, text);
      else all.push(text);
    });
  }
  return all.map((text) => paragraph(text));
}
