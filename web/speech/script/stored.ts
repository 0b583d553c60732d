// Scripts as they are stored in the library: ".txt" holds plain paragraphs,
// ".md" holds Markdown.

import { parseMarkdown } from "./markdown-read";
import { toMarkdown } from "./markdown-write";
import { hasFormatting, isMarkdownPath, plainParagraphs, plainText, type ScriptBlock } from "./model";

/** The document of a stored script. */
export function scriptBlocks(text: string, path: string): ScriptBlock[] {
  return isMarkdownPath(path) ? parseMarkdown(text, "break") : plainParagraphs(text);
}

/** What the script picker shows of a file. */
export function previewText(text: string, path: string): string {
  return isMarkdownPath(path) ? plainText(parseMarkdown(text, "break")) : text;
}

/** The text to store for a document, and whether it must be Markdown. */
export function scriptText(blocks: readonly ScriptBlock[], path: string): { text: string; markdown: boolean } {
  if (isMarkdownPath(path) || hasFormatting(blocks)) return { text: toMarkdown(blocks), markdown: true };
  const plain = plainText(blocks);
  return { text: plain ? plain + "\n" : "", markdown: false };
}
