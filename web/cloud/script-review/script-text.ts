import { html, nothing, type TemplateResult } from "lit";
import type { MarkName, ScriptBlock, TextRun } from "../../speech/script/index";

// The shared script drawn as the review page shows it, and the way between
// places in the drawing and offsets in the plain text.

const markTags: Record<MarkName, (inner: unknown) => TemplateResult> = {
  bold: (inner) => html`<strong>${inner}</strong>`,
  italic: (inner) => html`<em>${inner}</em>`,
  underline: (inner) => html`<u>${inner}</u>`,
  strike: (inner) => html`<s>${inner}</s>`,
  highlight: (inner) => html`<mark>${inner}</mark>`,
};

const runTemplate = (run: TextRun) => run.marks.reduceRight<unknown>((inner, mark) => markTags[mark](inner), run.text);

/** A block's text, each run inside its marks; the element carries the block's index. */
function blockBody(block: ScriptBlock, i: number) {
  const runs = block.runs.map(runTemplate);
  if (block.type === "heading") {
    if (block.level === 1) return html`<h2 class="text" data-block=${i}>${runs}</h2>`;
    if (block.level === 2) return html`<h3 class="text" data-block=${i}>${runs}</h3>`;
    return html`<h4 class="text" data-block=${i}>${runs}</h4>`;
  }
  if (block.type === "paragraph") return html`<p class="text" data-block=${i}>${runs}</p>`;
  return html`<span class="text" data-block=${i}>${runs}</span>`;
}

/**
 * The blocks in order, lists grouped (numbered ones keep their start number);
 * `aside` adds what stands beside a block (the page's comment button).
 */
export function drawScript(blocks: readonly ScriptBlock[], aside: (block: ScriptBlock, i: number) => unknown = () => nothing): TemplateResult[] {
  const out: TemplateResult[] = [];
  for (let i = 0; i < blocks.length; ) {
    const block = blocks[i]!;
    if (block.type === "bullet" || block.type === "ordered") {
      const items: TemplateResult[] = [];
      const start = i;
      while (i < blocks.length && blocks[i]!.type === block.type) {
        items.push(html`<li class="row">${blockBody(blocks[i]!, i)}${aside(blocks[i]!, i)}</li>`);
        i++;
      }
      out.push(block.type === "ordered" ? html`<ol start=${(blocks[start] as { n: number }).n}>${items}</ol>` : html`<ul>${items}</ul>`);
      continue;
    }
    out.push(html`<div class="row">${blockBody(block, i)}${aside(block, i)}</div>`);
    i++;
  }
  return out;
}

const blockOf = (node: Node): HTMLElement | null => (node instanceof Element ? node : node.parentElement)?.closest<HTMLElement>("[data-block]") ?? null;

/** The plain-text offset of a point of the drawing, or null outside the script's text. */
export function offsetOf(node: Node, offset: number, starts: readonly number[]): number | null {
  const block = blockOf(node);
  if (!block) return null;
  const range = document.createRange();
  range.setStart(block, 0);
  range.setEnd(node, offset);
  return starts[Number(block.dataset["block"])]! + range.toString().length;
}

/** A DOM range over the plain-text span [start, end) of the drawing inside `root`. */
export function rangeOf(root: ParentNode, starts: readonly number[], start: number, end: number): Range | null {
  const from = pointAt(root, starts, start, false);
  const to = pointAt(root, starts, end, true);
  if (!from || !to) return null;
  const range = document.createRange();
  range.setStart(from[0], from[1]);
  range.setEnd(to[0], to[1]);
  return range;
}

function pointAt(root: ParentNode, starts: readonly number[], at: number, isEnd: boolean): [Node, number] | null {
  // The last block that starts at or before the offset.
  let low = 0;
  let high = starts.length - 1;
  if (high < 0) return null;
  while (low < high) {
    const mid = (low + high + 1) >> 1;
    if (starts[mid]! <= at) low = mid;
    else high = mid - 1;
  }
  // An end right at a block's start belongs to the end of the block before it.
  if (isEnd && low > 0 && starts[low] === at) low--;
  const block = root.querySelector(`[data-block="${low}"]`);
  if (!block) return null;
  let left = at - starts[low]!;
  const walker = document.createTreeWalker(block, NodeFilter.SHOW_TEXT);
  let last: Text | null = null;
  for (let node = walker.nextNode() as Text | null; node; node = walker.nextNode() as Text | null) {
    last = node;
    if (left <= node.length) return [node, left];
    left -= node.length;
  }
  return last ? [last, last.length] : [block, 0];
}
