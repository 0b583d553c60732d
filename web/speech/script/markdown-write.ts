// Script document to Markdown, written so that parseMarkdown gives the same
// blocks back: marks strictly nested, and every character that would open
// something escaped.

import { linkAt } from "./markdown-read";
import { markOrder, mergeRuns, type MarkName, type ScriptBlock, type TextRun } from "./model";

const openMarker: Record<MarkName, string> = {
  bold: "**",
  italic: "_",
  underline: "<u>",
  strike: "~~",
  highlight: "==",
};
const closeMarker: Record<MarkName, string> = {
  bold: "**",
  italic: "_",
  underline: "</u>",
  strike: "~~",
  highlight: "==",
};

/** Whether two neighbouring blocks are items of one list (written without a blank line between). */
export function sameList(a: ScriptBlock, b: ScriptBlock): boolean {
  if (a.type === "bullet" && b.type === "bullet") return true;
  return a.type === "ordered" && b.type === "ordered" && b.n >= a.n;
}

export function toMarkdown(blocks: readonly ScriptBlock[]): string {
  let out = "";
  blocks.forEach((block, i) => {
    if (i > 0) out += sameList(blocks[i - 1]!, block) ? "\n" : "\n\n";
    out += blockMarkdown(block);
  });
  return out ? out + "\n" : "";
}

function blockMarkdown(block: ScriptBlock): string {
  switch (block.type) {
    case "heading":
      // A closing run of number signs would be read as the heading's end marker.
      return (
        "#".repeat(block.level) +
        " " +
        inlineMarkdown(block.runs)
          .replace(/\n/g, " ")
          .replace(/(^|\s)(#+)$/, "$1\\$2")
      );
    case "bullet":
      return "- " + inlineMarkdown(block.runs).replace(/\n/g, "\n  ");
    case "ordered":
      return `${block.n}. ` + inlineMarkdown(block.runs).replace(/\n/g, "\n   ");
    case "paragraph":
      return inlineMarkdown(block.runs);
  }
}

interface Token {
  text: string;
  marks: MarkName[];
  space: boolean;
  at: number; // offset in the block's whole text
}

function tokenize(runs: readonly TextRun[]): { tokens: Token[]; whole: string } {
  const tokens: Token[] = [];
  let at = 0;
  for (const run of mergeRuns(runs)) {
    for (const part of run.text.split(/(\s+)/)) {
      if (!part) continue;
      tokens.push({ text: part, marks: run.marks, space: /^\s/.test(part), at });
      at += part.length;
    }
  }
  // Neighbouring white space from differently marked runs is one gap.
  const merged: Token[] = [];
  for (const t of tokens) {
    const last = merged[merged.length - 1];
    if (last && last.space && t.space) {
      last.text += t.text;
      last.marks = last.marks.filter((m) => t.marks.includes(m));
    } else merged.push({ ...t });
  }
  return { tokens: merged, whole: tokens.map((t) => t.text).join("") };
}

export function inlineMarkdown(runs: readonly TextRun[]): string {
  const { tokens, whole } = tokenize(runs);
  const linkStarts = findLinkShapes(whole);
  const open: MarkName[] = [];
  let out = "";
  const closeFrom = (k: number) => {
    while (open.length > k) out += closeMarker[open.pop()!];
  };
  tokens.forEach((token, i) => {
    if (!token.space) {
      const lacking = open.findIndex((m) => !token.marks.includes(m));
      if (lacking >= 0) closeFrom(lacking);
      for (const m of markOrder) {
        if (token.marks.includes(m) && !open.includes(m)) {
          open.push(m);
          out += openMarker[m];
        }
      }
      out += escapeWord(token.text, token.at, linkStarts);
      return;
    }
    if (token.text.includes("\n")) {
      closeFrom(0);
      out += token.text.replace(/[ \t]*\n[ \t]*/g, "\n");
      return;
    }
    const next = tokens.slice(i + 1).find((t) => !t.space);
    const kept = open.findIndex((m) => !(next?.marks.includes(m) && token.marks.includes(m)));
    if (kept >= 0) closeFrom(kept);
    out += token.text;
  });
  closeFrom(0);
  return escapeLineStarts(out);
}

/** Offsets of "[" characters that would open a link when read back. */
function findLinkShapes(text: string): Set<number> {
  const starts = new Set<number>();
  for (let i = text.indexOf("["); i >= 0; i = text.indexOf("[", i + 1)) {
    if (linkAt(text, i, false)) starts.add(i);
  }
  return starts;
}

function escapeWord(word: string, at: number, linkStarts: Set<number>): string {
  let out = "";
  for (let i = 0; i < word.length; i++) {
    const ch = word[i]!;
    if (ch === "\\" || ch === "`" || ch === "*" || ch === "_") out += "\\" + ch;
    // Pairs of these are marks; at a word's edge a marker may touch them and make a pair.
    else if ((ch === "~" || ch === "=") && (word[i - 1] === ch || word[i + 1] === ch || i === 0 || i === word.length - 1)) {
      out += "\\" + ch;
    }
    else if (ch === "<" && /^<\/?(u|mark)>/i.test(word.slice(i, i + 7))) out += "\\<";
    else if (ch === "[" && linkStarts.has(at + i)) out += "\\[";
    else out += ch;
  }
  return out;
}

/** Lines that would read back as headings, quotes or list items get their marker escaped. */
function escapeLineStarts(text: string): string {
  return text
    .split("\n")
    .map((line) =>
      line
        .replace(/^(\s*)([#>+-])/, "$1\\$2")
        .replace(/^(\s*\d+)([.)])/, "$1\\$2"),
    )
    .join("\n");
}
