// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { blocksToHtml, htmlToBlocks } from "./html";
import type { MarkName, ScriptBlock, TextRun } from "./model";

const r = (text: string, ...marks: MarkName[]): TextRun => ({ text, marks });
const p = (...runs: TextRun[]): ScriptBlock => ({ type: "paragraph", runs });

describe("htmlToBlocks", () => {
  it.each<[string, string, ScriptBlock[]]>([
    ["a b element whose style sets a normal weight is not bold",
      '<b style="font-weight:normal" id="x"><p>one <span style="font-weight:700">two</span></p><p>three</p></b>',
      [p(r("one "), r("two", "bold")), p(r("three"))]],
    ["style additions win over removals on one element",
      '<p><span style="font-style:normal;font-style:italic;text-decoration:underline line-through">x</span></p>',
      [p(r("x", "italic", "underline", "strike"))]],
    ["tags give marks",
      "<p><strong>a</strong><em>b</em><cite>c</cite><ins>d</ins><del>e</del><mark>f</mark></p>",
      [p(r("a", "bold"), r("bc", "italic"), r("d", "underline"), r("e", "strike"), r("f", "highlight"))]],
    ["white space collapses, br is a line break without blanks beside it",
      "<p>  one \n\t two  <br>  three </p>",
      [p(r("one two\nthree"))]],
    ["skipped elements add nothing",
      "<head><title>T</title><style>p{}</style></head><p>a<script>x()</script><img src=x onerror=alert(1)><svg><text>s</text></svg>b</p>",
      [p(r("ab"))]],
    ["lists number from their start, nest, and p inside li adds a line break",
      '<ol start="4"><li><p>four</p><p>more</p></li><li>five<ul><li>inner</li></ul></li></ol><ol start="x"><li>one</li></ol>',
      [
        { type: "ordered", n: 4, runs: [r("four\nmore")] },
        { type: "ordered", n: 5, runs: [r("five")] },
        { type: "bullet", runs: [r("inner")] },
        { type: "ordered", n: 1, runs: [r("one")] },
      ]],
    ["headings cap at level 3; block elements end blocks",
      "<h1>A</h1><h5>B</h5>text<div>in div</div>tail<hr>end",
      [
        { type: "heading", level: 1, runs: [r("A")] },
        { type: "heading", level: 3, runs: [r("B")] },
        p(r("text")), p(r("in div")), p(r("tail")), p(r("end")),
      ]],
  ])("%s", (_name, html, blocks) => {
    expect(htmlToBlocks(html)).toEqual(blocks);
  });

  it("never runs scripts or handlers of the document it reads", () => {
    const probe = globalThis as { __scriptRan?: boolean };
    htmlToBlocks('<script>globalThis.__scriptRan = true</script><img src="data:," onerror="globalThis.__scriptRan = true"><p>x</p>');
    expect(probe.__scriptRan).toBeUndefined();
  });
});

describe("blocksToHtml", () => {
  const doc: ScriptBlock[] = [
    { type: "heading", level: 2, runs: [r("Title <1>")] },
    p(r("a & b\nc", "bold", "italic"), r(" d")),
    { type: "ordered", n: 3, runs: [r("x")] },
    { type: "ordered", n: 4, runs: [r("y")] },
    { type: "bullet", runs: [r("z", "highlight")] },
  ];

  it("writes the editor's HTML", () => {
    expect(blocksToHtml(doc)).toBe(
      "<h2>Title &lt;1&gt;</h2><p><strong><em>a &amp; b<br>c</em></strong> d</p>" +
        '<ol start="3"><li><p>x</p></li><li><p>y</p></li></ol><ul><li><p><mark>z</mark></p></li></ul>',
    );
  });

  it("reads back as the same blocks", () => {
    expect(htmlToBlocks(blocksToHtml(doc))).toEqual(doc);
  });
});
