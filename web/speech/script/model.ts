// The script document: a list of blocks, each a list of marked text runs.
// Every reader and writer of scripts goes through these few types and helpers.

export type MarkName = "bold" | "italic" | "underline" | "strike" | "highlight";

/** The one order marks are kept in, and opened in when written out. */
export const markOrder: readonly MarkName[] = ["bold", "italic", "underline", "strike", "highlight"];

export interface TextRun {
  text: string;
  marks: MarkName[];
}

export type ScriptBlock =
  | { type: "paragraph"; runs: TextRun[] }
  | { type: "heading"; level: 1 | 2 | 3; runs: TextRun[] }
  | { type: "bullet"; runs: TextRun[] }
  | { type: "ordered"; n: number; runs: TextRun[] };

export type BlockType = ScriptBlock["type"];

/** Marks in `markOrder`, without repeats or unknown names. */
export function orderMarks(marks: Iterable<MarkName>): MarkName[] {
  const set = new Set(marks);
  return markOrder.filter((m) => set.has(m));
}

export function sameMarks(a: readonly MarkName[], b: readonly MarkName[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

/** Drops empty runs and joins neighbours that carry the same marks. */
export function mergeRuns(runs: readonly TextRun[]): TextRun[] {
  const out: TextRun[] = [];
  for (const run of runs) {
    if (!run.text) continue;
    const marks = orderMarks(run.marks);
    const last = out[out.length - 1];
    if (last && sameMarks(last.marks, marks)) last.text += run.text;
    else out.push({ text: run.text, marks });
  }
  return out;
}

const blankLineRun = /^[ \t]*\n\s*$/;

/**
 * Removes white space at both ends of a block: leading runs made only of a
 * line break and blanks go first, then the outer white space of the first and
 * last runs; runs left empty are dropped.
 */
export function trimRuns(runs: readonly TextRun[]): TextRun[] {
  const out = runs.filter((r) => r.text).map((r) => ({ text: r.text, marks: [...r.marks] }));
  while (out.length && blankLineRun.test(out[0]!.text)) out.shift();
  while (out.length) {
    const first = out[0]!;
    first.text = first.text.replace(/^\s+/, "");
    if (first.text) break;
    out.shift();
  }
  while (out.length) {
    const last = out[out.length - 1]!;
    last.text = last.text.replace(/\s+$/, "");
    if (last.text) break;
    out.pop();
  }
  return out;
}

/** mergeRuns then trimRuns: the shape every reader hands out. */
export function tidyRuns(runs: readonly TextRun[]): TextRun[] {
  return mergeRuns(trimRuns(mergeRuns(runs)));
}

export function paragraph(text: string, marks: MarkName[] = []): ScriptBlock {
  return { type: "paragraph", runs: text ? [{ text, marks }] : [] };
}

export function blockText(block: ScriptBlock): string {
  return block.runs.map((r) => r.text).join("");
}

/** Splits plain text into paragraphs at blank lines; a single line break stays inside its paragraph. */
export function plainParagraphs(text: string): ScriptBlock[] {
  return text
    .replace(/\r\n?/g, "\n")
    .split(/\n\s*\n/)
    .map((piece) => piece.trim())
    .filter((piece) => piece.length > 0)
    .map((piece) => paragraph(piece));
}

/** The text of a document for reading aloud or plain files. */
export function plainText(blocks: readonly ScriptBlock[]): string {
  return blocks
    .map((b) => {
      const text = blockText(b);
      if (b.type === "bullet") return "• " + text;
      if (b.type === "ordered") return `${b.n}. ${text}`;
      return text;
    })
    .join("\n\n");
}

export function hasFormatting(blocks: readonly ScriptBlock[]): boolean {
  return blocks.some((b) => b.type !== "paragraph" || b.runs.some((r) => r.marks.length > 0));
}

/** Lower-cased text after the last dot of the name; none when the only dot leads the name. */
export function fileExtension(name: string): string {
  const base = name.slice(name.lastIndexOf("/") + 1);
  const dot = base.lastIndexOf(".");
  if (dot <= 0) return "";
  return base.slice(dot + 1).toLowerCase();
}

export function isMarkdownPath(path: string): boolean {
  const ext = fileExtension(path);
  return ext === "md" || ext === "markdown";
}

/** The file types offered when importing a script (a file chooser's accept list). */
export const scriptExtensions = ".txt,.text,.md,.markdown,.rtf,.docx,.odt,.pdf,.html,.htm,.fountain";

/** How the importable kinds are named to users. */
export const TEXT_FILE_KINDS = "text, Markdown, RTF, Word (.docx), OpenDocument (.odt), PDF or HTML";

const scriptExtensionSet = new Set(scriptExtensions.split(",").map((e) => e.slice(1)));

export function isScriptFile(name: string): boolean {
  return scriptExtensionSet.has(fileExtension(name));
}

/** The name a new script is stored under: ".txt" and ".md" are kept, anything else gains ".md". */
export function scriptFileName(name: string): string {
  const trimmed = name.trim();
  return /\.(txt|md)$/i.test(trimmed) ? trimmed : trimmed + ".md";
}
