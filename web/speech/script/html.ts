// HTML in and out of the script document. Incoming HTML comes from files and
// the clipboard: it is parsed into a detached document and only read, never
// placed into the live page.

import { sameList } from "./markdown-write";
import { markOrder, tidyRuns, type MarkName, type ScriptBlock, type TextRun } from "./model";

const markTag: Record<MarkName, string> = {
  bold: "strong",
  italic: "em",
  underline: "u",
  strike: "s",
  highlight: "mark",
};

function escapeHtml(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/\n/g, "<br>");
}

function runsToHtml(runs: readonly TextRun[]): string {
  return runs
    .map((run) => {
      const marks = markOrder.filter((m) => run.marks.includes(m));
      const open = marks.map((m) => `<${markTag[m]}>`).join("");
      const close = [...marks].reverse().map((m) => `</${markTag[m]}>`).join("");
      return open + escapeHtml(run.text) + close;
    })
    .join("");
}

/** HTML for the script editor. */
export function blocksToHtml(blocks: readonly ScriptBlock[]): string {
  let html = "";
  blocks.forEach((block, i) => {
    const prev = blocks[i - 1];
    const next = blocks[i + 1];
    const inner = runsToHtml(block.runs);
    if (block.type === "bullet" || block.type === "ordered") {
      const list = block.type === "bullet" ? "ul" : "ol";
      if (!prev || !sameList(prev, block)) {
        const start = block.type === "ordered" && block.n !== 1 ? ` start="${block.n}"` : "";
        html += `<${list}${start}>`;
      }
      html += `<li><p>${inner}</p></li>`;
      if (!next || !sameList(block, next)) html += `</${list}>`;
    } else if (block.type === "heading") {
      html += `<h${block.level}>${inner}</h${block.level}>`;
    } else {
      html += `<p>${inner}</p>`;
    }
  });
  return html;
}

const skippedTags = new Set(["script", "style", "head", "title", "noscript", "template", "svg", "img"]);
const blockTags = new Set([
  "p", "div", "h1", "h2", "h3", "h4", "h5", "h6", "li", "ul", "ol", "blockquote", "pre", "table", "tr",
  "section", "article", "header", "footer", "dt", "dd", "figure", "figcaption", "address", "hr",
]);
const tagMarks: Record<string, MarkName> = {
  b: "bold",
  strong: "bold",
  i: "italic",
  em: "italic",
  cite: "italic",
  u: "underline",
  ins: "underline",
  s: "strike",
  strike: "strike",
  del: "strike",
  mark: "highlight",
};

interface StyleMarks {
  add: MarkName[];
  remove: MarkName[];
}

/** Marks that an element's inline style turns on or off. */
export function styleMarks(style: string): StyleMarks {
  const add: MarkName[] = [];
  const remove: MarkName[] = [];
  for (const decl of style.split(";")) {
    const colon = decl.indexOf(":");
    if (colon < 0) continue;
    const prop = decl.slice(0, colon).trim().toLowerCase();
    const value = decl.slice(colon + 1).replace(/!important/i, "").trim().toLowerCase();
    if (prop === "font-weight") {
      const n = Number(value);
      if (value === "bold" || value === "bolder" || (value !== "" && n >= 600)) add.push("bold");
      else if (value === "normal" || (value !== "" && n >= 1 && n < 600)) remove.push("bold");
    } else if (prop === "font-style") {
      if (value === "italic") add.push("italic");
      else if (value === "normal") remove.push("italic");
    } else if (prop === "text-decoration" || prop === "text-decoration-line") {
      if (value.includes("underline")) add.push("underline");
      if (value.includes("line-through")) add.push("strike");
    }
  }
  return { add, remove };
}

interface Piece {
  text: string;
  marks: MarkName[];
  lineBreak: boolean;
}

type BlockKind =
  | { type: "paragraph" }
  | { type: "heading"; level: 1 | 2 | 3 }
  | { type: "bullet" }
  | { type: "ordered"; n: number };

interface ListLevel {
  ordered: boolean;
  counter: number;
}

/** Reads HTML as a script document. */
export function htmlToBlocks(html: string): ScriptBlock[] {
  const doc = new DOMParser().parseFromString(html, "text/html");
  const blocks: ScriptBlock[] = [];
  const lists: ListLevel[] = [];
  const kinds: BlockKind[] = [{ type: "paragraph" }];
  let pieces: Piece[] = [];

  const flush = () => {
    const runs = collapse(pieces);
    pieces = [];
    if (!runs.length) return;
    const kind = kinds[kinds.length - 1]!;
    blocks.push({ ...kind, runs } as ScriptBlock);
  };

  const kindOf = (tag: string): BlockKind => {
    if (tag === "li") {
      const list = lists[lists.length - 1];
      if (list?.ordered) return { type: "ordered", n: list.counter++ };
      if (list) return { type: "bullet" };
      return { type: "paragraph" };
    }
    const heading = /^h([1-6])$/.exec(tag);
    if (heading) return { type: "heading", level: Math.min(3, Number(heading[1])) as 1 | 2 | 3 };
    return { type: "paragraph" };
  };

  const walk = (node: Node, marks: MarkName[]) => {
    if (node.nodeType === 3) {
      pieces.push({ text: node.nodeValue ?? "", marks, lineBreak: false });
      return;
    }
    if (node.nodeType !== 1) return;
    const el = node as Element;
    const tag = el.localName.toLowerCase();
    if (skippedTags.has(tag)) return;
    if (tag === "br") {
      pieces.push({ text: "\n", marks, lineBreak: true });
      return;
    }
    let own = marks;
    const tagMark = tagMarks[tag];
    const style = styleMarks(el.getAttribute("style") ?? "");
    if (tagMark || style.add.length || style.remove.length) {
      const set = new Set(marks);
      if (tagMark) set.add(tagMark);
      for (const m of style.remove) set.delete(m);
      for (const m of style.add) set.add(m);
      own = markOrder.filter((m) => set.has(m));
    }
    const children = () => el.childNodes.forEach((child) => walk(child, own));

    const parentTag = el.parentElement?.localName.toLowerCase();
    if (tag === "p" && parentTag === "li") {
      children();
      pieces.push({ text: "\n", marks: own, lineBreak: true });
      return;
    }
    if (!blockTags.has(tag)) {
      children();
      return;
    }
    flush();
    if (tag === "ul" || tag === "ol") {
      const start = Number.parseInt(el.getAttribute("start") ?? "", 10);
      lists.push({ ordered: tag === "ol", counter: tag === "ol" && Number.isFinite(start) ? start : 1 });
      children();
      flush();
      lists.pop();
      return;
    }
    kinds.push(kindOf(tag));
    children();
    flush();
    kinds.pop();
  };

  if (doc.body) walk(doc.body, []);
  flush();
  return blocks;
}

/** White space as a browser shows it: runs become one blank, line breaks stay, blanks beside them go. */
function collapse(pieces: readonly Piece[]): TextRun[] {
  const runs: TextRun[] = [];
  let lastChar = "\n"; // start of block counts as a break: leading blanks go
  for (const piece of pieces) {
    if (piece.lineBreak) {
      const last = runs[runs.length - 1];
      if (last && lastChar === " ") last.text = last.text.slice(0, -1);
      runs.push({ text: "\n", marks: piece.marks });
      lastChar = "\n";
      continue;
    }
    let text = piece.text.replace(/[ \t\r\n\f]+/g, " ");
    if (lastChar === " " || lastChar === "\n") text = text.replace(/^ /, "");
    if (!text) continue;
    runs.push({ text, marks: piece.marks });
    lastChar = text[text.length - 1]!;
  }
  // A blank before a removed-then-empty run may remain at a break's side.
  return tidyRuns(runs.map((r) => ({ ...r, text: r.text.replace(/ \n/g, "\n") })));
}
