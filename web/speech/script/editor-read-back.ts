// Reading the editor's document back as a script document, keeping only what
// a script can store.
import type { Node as PmNode } from "@tiptap/pm/model";
import { markOrder, tidyRuns, type MarkName, type ScriptBlock, type TextRun } from "./model";

const keptMarks = new Set<string>(markOrder);

function inlineRuns(block: PmNode): TextRun[] {
  const runs: TextRun[] = [];
  block.forEach((child) => {
    const marks = child.marks.map((mark) => mark.type.name).filter((name): name is MarkName => keptMarks.has(name));
    if (child.isText) runs.push({ text: child.text ?? "", marks });
    else if (child.type.name === "hardBreak") runs.push({ text: "\n", marks });
  });
  return runs;
}

const visible = (runs: readonly TextRun[]) => runs.some((run) => /\S/.test(run.text));

function readList(list: PmNode, out: ScriptBlock[]): void {
  const ordered = list.type.name === "orderedList";
  const start = Number(list.attrs["start"]);
  let n = Number.isInteger(start) ? start : 1;
  list.forEach((item) => {
    const runs: TextRun[] = [];
    const nested: PmNode[] = [];
    item.forEach((child) => {
      if (child.isTextblock) {
        if (runs.length) runs.push({ text: "\n", marks: [] });
        runs.push(...inlineRuns(child));
      } else nested.push(child);
    });
    const tidy = tidyRuns(runs);
    if (tidy.length) out.push(ordered ? { type: "ordered", n: n++, runs: tidy } : { type: "bullet", runs: tidy });
    for (const child of nested) readBlock(child, out);
  });
}

function readBlock(node: PmNode, out: ScriptBlock[]): void {
  const name = node.type.name;
  if (name === "bulletList" || name === "orderedList") return readList(node, out);
  if (node.isTextblock) {
    const runs = tidyRuns(inlineRuns(node));
    if (name === "heading") {
      const level = Math.min(3, Math.max(1, Number(node.attrs["level"]) || 1)) as 1 | 2 | 3;
      if (runs.length) out.push({ type: "heading", level, runs });
    } else if (visible(runs)) out.push({ type: "paragraph", runs });
    return;
  }
  node.forEach((child) => readBlock(child, out));
}

/** The script document an editor document stands for. */
export function readBack(doc: PmNode): ScriptBlock[] {
  const out: ScriptBlock[] = [];
  doc.forEach((child) => readBlock(child, out));
  return out;
}
