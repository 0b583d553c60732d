// Rebuilding paragraphs from the positioned text pieces of PDF pages: pieces
// become lines, page numbers and running heads go, and lines are grouped into
// headings and paragraphs by their size and spacing.

import type { ScriptBlock } from "./model";

/** A text piece as the PDF library reports it (the fields used here). */
export interface PdfTextItem {
  str: string;
  /** [a, b, c, d, e, f] */
  transform: number[];
  width: number;
  height: number;
}

interface Line {
  text: string;
  y: number;
  end: number;
  size: number;
}

function pageLines(items: readonly PdfTextItem[]): Line[] {
  const lines: Line[] = [];
  let line: Line | null = null;
  for (const item of items) {
    const [a = 0, b = 0, c = 0, d = 0, e = 0, f = 0] = item.transform;
    if (!item.str || Math.abs(b) > Math.abs(a) / 10 || a < 0) continue;
    const size = Math.hypot(c, d) || item.height;
    const x = e;
    if (line && Math.abs(f - line.y) < 0.5 * Math.min(size, line.size) && x >= line.end - size) {
      if (x - line.end > 0.15 * size && !/\s$/.test(line.text) && !/^\s/.test(item.str)) line.text += " ";
      line.text += item.str;
      line.end = x + item.width;
      line.size = Math.max(line.size, size);
    } else {
      line = { text: item.str, y: f, end: x + item.width, size };
      lines.push(line);
    }
  }
  for (const l of lines) l.text = l.text.replace(/\s+/g, " ").trim();
  return lines.filter((l) => l.text);
}

/** A line that is only a page number: "- 3 -", "Page 2 of 9", "iv". */
export const pageNumberLine = /^[-–—\s]*(?:page\s*)?(?:\d+|[ivxlc]+)(?:\s*(?:of|\/)\s*\d+)?[-–—\s]*$/i;

function edgeIndexes(count: number): number[] {
  return [...new Set([0, 1, count - 2, count - 1].filter((i) => i >= 0 && i < count))];
}

const furnitureKey = (text: string) => text.replace(/\d/g, "#").toLowerCase();

function dropFurniture(pages: Line[][]): Line[][] {
  const pagesWithKey = new Map<string, number>();
  for (const lines of pages) {
    const keys = new Set(edgeIndexes(lines.length).map((i) => furnitureKey(lines[i]!.text)));
    for (const key of keys) pagesWithKey.set(key, (pagesWithKey.get(key) ?? 0) + 1);
  }
  const repeated = (text: string) =>
    pages.length >= 3 && (pagesWithKey.get(furnitureKey(text)) ?? 0) >= pages.length / 2;
  return pages.map((lines) => {
    const edges = new Set(edgeIndexes(lines.length));
    return lines.filter((line, i) => !(edges.has(i) && (pageNumberLine.test(line.text) || repeated(line.text))));
  });
}

const half = (n: number) => Math.round(n * 2) / 2;

function mostCommon(values: Iterable<[number, number]>): number | null {
  const totals = new Map<number, number>();
  let best: number | null = null;
  let bestTotal = 0;
  for (const [value, weight] of values) {
    const total = (totals.get(value) ?? 0) + weight;
    totals.set(value, total);
  }
  for (const [value, total] of totals) {
    if (total > bestTotal) {
      best = value;
      bestTotal = total;
    }
  }
  return best;
}

const closingChars = /[.!?:;"'\u201D\u2019)\]]$/;

/** Two lines of one paragraph: a lower-case word broken with a hyphen is joined whole, else a space goes between. */
export function joinLines(text: string, line: string): string {
  return /\p{Ll}-$/u.test(text) && /^\p{Ll}/u.test(line) ? text.slice(0, -1) + line : text + " " + line;
}

/** Paragraphs and headings of a PDF's pages; empty when no text was found. */
export function pdfPagesToBlocks(pages: readonly (readonly PdfTextItem[])[]): ScriptBlock[] {
  const linesByPage = dropFurniture(pages.map(pageLines));
  const all = linesByPage.flat();
  if (!all.length) return [];

  const body = mostCommon(all.map((l) => [half(l.size), l.text.length])) ?? 12;
  const gaps: Array<[number, number]> = [];
  for (const lines of linesByPage) {
    for (let i = 1; i < lines.length; i++) {
      const prev = lines[i - 1]!;
      const line = lines[i]!;
      const distance = half(prev.y - line.y);
      if (Math.abs(prev.size - body) <= 0.5 && Math.abs(line.size - body) <= 0.5 && distance > 0) {
        gaps.push([distance, 1]);
      }
    }
  }
  const gap = mostCommon(gaps) ?? body * 1.2;
  const headingLevel = (size: number) => (size >= 1.6 * body ? 1 : size >= 1.2 * body ? 2 : 0);

  const blocks: ScriptBlock[] = [];
  let text: string | null = null;
  let level = 0;
  const flush = () => {
    if (text) {
      const runs = [{ text, marks: [] }];
      blocks.push(level ? { type: "heading", level: level as 1 | 2, runs } : { type: "paragraph", runs });
    }
    text = null;
  };
  for (const lines of linesByPage) {
    lines.forEach((line, i) => {
      const lineLevel = headingLevel(line.size);
      let fresh = text === null || lineLevel !== level;
      if (!fresh && i > 0) {
        const distance = lines[i - 1]!.y - line.y;
        fresh = distance <= 0 || distance > 1.4 * gap;
      } else if (!fresh && i === 0) {
        fresh = closingChars.test(text!) || !/^\p{Ll}/u.test(line.text);
      }
      if (fresh) {
        flush();
        text = line.text;
        level = lineLevel;
      } else {
        text = joinLines(text!, line.text);
      }
    });
  }
  flush();
  return blocks;
}
