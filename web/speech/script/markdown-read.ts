// Markdown to script document. Only what a script can hold is read: headings,
// list items, paragraphs and inline marks; everything else degrades to text.

import { tidyRuns, type MarkName, type ScriptBlock, type TextRun } from "./model";

export type SoftBreaks = "break" | "space";

const fenceLine = /^ {0,3}(```|~~~)/;
const blankLine = /^\s*$/;
const thematicBreak = /^ {0,3}([-*_])(?:[ \t]*\1){2,}[ \t]*$/;
const headingLine = /^(#{1,6})(?:[ \t]+(.*?))?[ \t]*$/;
const bulletLine = /^ {0,3}[-*+][ \t]+(.*)$/;
const orderedLine = /^ {0,3}(\d{1,9})[.)][ \t]+(.*)$/;
const quoteLine = /^ {0,3}> ?(.*)$/;

/** Characters a backslash makes literal. */
export const escapable = new Set("\\`*_{}[]()#+-.!~<>=|");

type Item = { type: "bullet" } | { type: "ordered"; n: number };

export function parseMarkdown(text: string, softBreaks: SoftBreaks = "break"): ScriptBlock[] {
  const blocks: ScriptBlock[] = [];
  const lines = text.replace(/\r\n?/g, "\n").split("\n");
  let collected: string[] = [];
  let item: Item | null = null;
  let code = false;

  const flush = () => {
    if (collected.length || item) {
      const joined = collected.map((l) => l.trim()).join(softBreaks === "break" ? "\n" : " ");
      const runs = tidyRuns(parseInline(joined));
      if (item?.type === "ordered") blocks.push({ type: "ordered", n: item.n, runs });
      else if (item) blocks.push({ type: "bullet", runs });
      else if (runs.length) blocks.push({ type: "paragraph", runs });
    }
    collected = [];
    item = null;
  };

  for (const line of lines) {
    if (fenceLine.test(line)) {
      flush();
      code = !code;
      continue;
    }
    if (code) {
      const trimmed = line.trim();
      if (trimmed) blocks.push({ type: "paragraph", runs: [{ text: trimmed, marks: [] }] });
      continue;
    }
    if (blankLine.test(line) || thematicBreak.test(line)) {
      flush();
      continue;
    }
    const heading = headingLine.exec(line);
    if (heading) {
      flush();
      const body = (heading[2] ?? "").replace(/(^|[ \t]+)#+$/, "");
      const runs = tidyRuns(parseInline(body));
      if (runs.length) {
        const level = Math.min(3, heading[1]!.length) as 1 | 2 | 3;
        blocks.push({ type: "heading", level, runs });
      }
      continue;
    }
    const bullet = bulletLine.exec(line);
    const ordered = bullet ? null : orderedLine.exec(line);
    if (bullet || ordered) {
      flush();
      item = ordered ? { type: "ordered", n: Number(ordered[1]) } : { type: "bullet" };
      collected.push(bullet ? bullet[1]! : ordered![2]!);
      continue;
    }
    const quote = quoteLine.exec(line);
    collected.push(quote ? quote[1]! : line);
  }
  flush();
  return blocks;
}

interface Delimiter {
  open: string;
  close: string;
  mark: MarkName | null; // null: literal text (code)
}

const pairDelimiters: Delimiter[] = [
  { open: "**", close: "**", mark: "bold" },
  { open: "__", close: "__", mark: "bold" },
  { open: "~~", close: "~~", mark: "strike" },
  { open: "==", close: "==", mark: "highlight" },
];

const letterOrDigit = /[\p{L}\p{N}]/u;

/**
 * Inline marks. An opener counts only when a closer follows, the opener is
 * not followed by white space and the enclosed text is not empty; anything
 * else stays literal.
 */
export function parseInline(text: string, marks: readonly MarkName[] = []): TextRun[] {
  const runs: TextRun[] = [];
  let literal = "";
  const pushLiteral = () => {
    if (literal) runs.push({ text: literal, marks: [...marks] });
    literal = "";
  };
  const enclose = (inner: string, mark: MarkName | null) => {
    pushLiteral();
    if (mark === null) runs.push({ text: inner, marks: [...marks] });
    else runs.push(...parseInline(inner, marks.includes(mark) ? marks : [...marks, mark]));
  };
  const opens = (start: number, end: number) =>
    end > start && !/\s/.test(text[start] ?? " ");

  let i = 0;
  while (i < text.length) {
    const ch = text[i]!;
    if (ch === "\\" && i + 1 < text.length && escapable.has(text[i + 1]!)) {
      literal += text[i + 1];
      i += 2;
      continue;
    }
    // Paired delimiters.
    const pair = pairDelimiters.find((d) => text.startsWith(d.open, i));
    if (pair) {
      const close = findRunCloser(text, i + 2, pair.open[0]!, 2);
      if (close >= 0 && opens(i + 2, close)) {
        enclose(text.slice(i + 2, close), pair.mark);
        i = close + 2;
        continue;
      }
    }
    if (ch === "*" || (ch === "_" && !letterOrDigit.test(text[i - 1] ?? ""))) {
      if (!text.startsWith(ch + ch, i) || !pair) {
        const close = findRunCloser(text, i + 1, ch, 1);
        if (close >= 0 && opens(i + 1, close)) {
          enclose(text.slice(i + 1, close), "italic");
          i = close + 1;
          continue;
        }
      }
    }
    if (ch === "<") {
      const tag = /^<(u|mark)>/i.exec(text.slice(i, i + 6));
      if (tag) {
        const name = tag[1]!.toLowerCase();
        const start = i + tag[0].length;
        const close = findTagCloser(text, start, name);
        if (close >= 0 && opens(start, close)) {
          enclose(text.slice(start, close), name === "u" ? "underline" : "highlight");
          i = close + name.length + 3;
          continue;
        }
      }
    }
    if (ch === "`") {
      let n = 1;
      while (text[i + n] === "`") n++;
      const close = findBacktickCloser(text, i + n, n);
      if (close >= 0 && opens(i + n, close)) {
        enclose(text.slice(i + n, close), null);
        i = close + n;
        continue;
      }
      literal += text.slice(i, i + n);
      i += n;
      continue;
    }
    if (ch === "[") {
      const link = linkAt(text, i);
      if (link && opens(i + 1, link.textEnd)) {
        pushLiteral();
        runs.push(...parseInline(text.slice(i + 1, link.textEnd), marks));
        i = link.end;
        continue;
      }
    }
    literal += ch;
    i++;
  }
  pushLiteral();
  return runs;
}

/** Index after an escaped character, or -1 when the text has no escape at i. */
function skipEscape(text: string, i: number): number {
  return text[i] === "\\" && i + 1 < text.length && escapable.has(text[i + 1]!) ? i + 2 : -1;
}

/**
 * The closer of a `ch` delimiter of length k: the next unescaped run of `ch`
 * long enough for it, taking the end of a longer run. A single delimiter
 * passes over runs of exactly two, which belong to the pair form.
 */
function findRunCloser(text: string, from: number, ch: string, k: 1 | 2): number {
  let j = from;
  while (j < text.length) {
    const skipped = skipEscape(text, j);
    if (skipped >= 0) {
      j = skipped;
      continue;
    }
    if (text[j] === ch) {
      let r = 1;
      while (text[j + r] === ch) r++;
      if (k === 2 && r >= 2) return j + r - 2;
      if (k === 1 && r !== 2) return j + r - 1;
      j += r;
      continue;
    }
    j++;
  }
  return -1;
}

function findTagCloser(text: string, from: number, name: string): number {
  const closing = `</${name}>`;
  let j = from;
  while (j < text.length) {
    const skipped = skipEscape(text, j);
    if (skipped >= 0) {
      j = skipped;
      continue;
    }
    if (text[j] === "<" && text.slice(j, j + closing.length).toLowerCase() === closing) return j;
    j++;
  }
  return -1;
}

function findBacktickCloser(text: string, from: number, n: number): number {
  let j = from;
  while (j < text.length) {
    if (text[j] === "`") {
      let r = 1;
      while (text[j + r] === "`") r++;
      if (r === n) return j;
      j += r;
      continue;
    }
    j++;
  }
  return -1;
}

function findChar(text: string, from: number, ch: string, escapes: boolean): number {
  let j = from;
  while (j < text.length) {
    const skipped = escapes ? skipEscape(text, j) : -1;
    if (skipped >= 0) {
      j = skipped;
      continue;
    }
    if (text[j] === ch) return j;
    j++;
  }
  return -1;
}

/**
 * A link "[text](target)" at i: where its text ends and where the whole link
 * ends. `escapes` false looks at raw text, where a backslash is just a character.
 */
export function linkAt(text: string, i: number, escapes = true): { textEnd: number; end: number } | null {
  const textEnd = findChar(text, i + 1, "]", escapes);
  if (textEnd < 0 || text[textEnd + 1] !== "(") return null;
  const targetEnd = findChar(text, textEnd + 2, ")", escapes);
  if (targetEnd < 0) return null;
  return { textEnd, end: targetEnd + 1 };
}
