import { blockText, parseMarkdown, type ScriptBlock } from "../../speech/script/index";

// The plain text comments point into, and finding words in it.

export interface PlainScript {
  blocks: ScriptBlock[];
  text: string;
  /** Where each block starts in `text`. */
  starts: number[];
}

/** The shared Markdown as blocks (soft breaks kept) and their text joined by blank lines. */
export function plainScript(markdown: string): PlainScript {
  const blocks = parseMarkdown(markdown, "break");
  const starts: number[] = [];
  let at = 0;
  const parts = blocks.map((block) => {
    const text = blockText(block);
    starts.push(at);
    at += text.length + 2;
    return text;
  });
  return { blocks, text: parts.join("\n\n"), starts };
}

/** The start of the occurrence of `quote` nearest `near` (the earlier one on a tie); null when there is none. */
export function quoteNear(text: string, quote: string | null | undefined, near: number): number | null {
  if (!quote) return null;
  let best: number | null = null;
  for (let at = text.indexOf(quote); at >= 0; at = text.indexOf(quote, at + 1))
    if (best === null || Math.abs(at - near) < Math.abs(best - near)) best = at;
  return best;
}

export const maxQuote = 300;

/** The words of a selection: white space trimmed off both ends, at most 300 characters. */
export function quoteFromRange(text: string, start: number, end: number): { quote: string; start: number; end: number } | null {
  let from = Math.max(0, start);
  let to = Math.min(text.length, end);
  while (from < to && /\s/.test(text[from]!)) from++;
  while (to > from && /\s/.test(text[to - 1]!)) to--;
  if (from >= to) return null;
  return { quote: text.slice(from, Math.min(to, from + maxQuote)).trimEnd(), start: from, end: to };
}
