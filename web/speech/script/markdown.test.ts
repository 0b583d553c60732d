import { describe, expect, it } from "vitest";
import { parseMarkdown } from "./markdown-read";
import { toMarkdown } from "./markdown-write";
import { markOrder, plainParagraphs, type MarkName, type ScriptBlock, type TextRun } from "./model";
import { scriptBlocks, scriptText } from "./stored";

const r = (text: string, ...marks: MarkName[]): TextRun => ({ text, marks });
const p = (...runs: TextRun[]): ScriptBlock => ({ type: "paragraph", runs });

describe("plain text and Markdown paragraphs", () => {
  const text = "First line\nsecond line\n\n\nThird";

  it("splits at blank lines and keeps single line breaks", () => {
    expect(plainParagraphs(text)).toEqual([p(r("First line\nsecond line")), p(r("Third"))]);
    expect(scriptBlocks(text, "Scripts/a.txt")).toEqual(plainParagraphs(text));
  });

  it("reads soft breaks as line breaks or as spaces", () => {
    expect(parseMarkdown(text, "break")).toEqual(plainParagraphs(text));
    expect(parseMarkdown(text, "space")).toEqual([p(r("First line second line")), p(r("Third"))]);
    expect(scriptBlocks(text, "Scripts/a.MD")).toEqual(plainParagraphs(text));
  });

  it("treats CR LF and CR like LF", () => {
    expect(plainParagraphs("a\r\nb\r\r\nc")).toEqual([p(r("a\nb")), p(r("c"))]);
  });
});

describe("parseMarkdown blocks", () => {
  it.each<[string, string, ScriptBlock[]]>([
    ["headings cap at level 3 and drop closing hashes", "# One #\n#### Four", [
      { type: "heading", level: 1, runs: [r("One")] },
      { type: "heading", level: 3, runs: [r("Four")] },
    ]],
    ["an empty heading gives nothing; no space after # is text", "#\n\n#tag", [p(r("#tag"))]],
    ["list items keep their numbers and continuation lines", "- a\n  more\n* b\n3) c\n10. d", [
      { type: "bullet", runs: [r("a\nmore")] },
      { type: "bullet", runs: [r("b")] },
      { type: "ordered", n: 3, runs: [r("c")] },
      { type: "ordered", n: 10, runs: [r("d")] },
    ]],
    ["an empty list item is kept", "- \n- x", [
      { type: "bullet", runs: [] },
      { type: "bullet", runs: [r("x")] },
    ]],
    ["quote markers are dropped", "> quoted\n> text", [p(r("quoted\ntext"))]],
    ["a dash line under text is a break, not a heading", "Title\n---\nBody", [p(r("Title")), p(r("Body"))]],
    ["thematic breaks with spaces", "a\n* * *\nb\n_ _ _\nc", [p(r("a")), p(r("b")), p(r("c"))]],
    ["code fences give one unmarked paragraph per line", "```js\n  **x**  \n\ny\n```\nz", [
      p(r("**x**")), p(r("y")), p(r("z")),
    ]],
    ["ten-digit numbers do not make a list", "1234567890. x", [p(r("1234567890. x"))]],
  ])("%s", (_name, md, blocks) => {
    expect(parseMarkdown(md)).toEqual(blocks);
  });
});

describe("parseMarkdown inline marks", () => {
  it.each<[string, TextRun[]]>([
    ["**bold *it* more**", [r("bold ", "bold"), r("it", "bold", "italic"), r(" more", "bold")]],
    ["snake_case_word", [r("snake_case_word")]],
    ["a * b * c", [r("a * b * c")]],
    ["_it_ and __bold__", [r("it", "italic"), r(" and "), r("bold", "bold")]],
    ["~~gone~~ ==hi== <U>under</u> <mark>m</MARK>", [
      r("gone", "strike"), r(" "), r("hi", "highlight"), r(" "), r("under", "underline"), r(" "), r("m", "highlight"),
    ]],
    ["see [the site](https://x.test/a) now", [r("see the site now")]],
    ["`**not bold**` done", [r("**not bold** done")]],
    ["\\*lit\\* \\_x\\_ \\\\", [r("*lit* _x_ \\")]],
    ["** spaced opener** and **unclosed", [r("** spaced opener** and **unclosed")]],
    ["a ****", [r("a ****")]],
    ["**a \\** b**", [r("a ** b", "bold")]],
    ["***both***", [r("both", "bold", "italic")]],
    ["*a **b** c*", [r("a ", "italic"), r("b", "bold", "italic"), r(" c", "italic")]],
  ])("%s", (md, runs) => {
    expect(parseMarkdown(md)).toEqual([p(...runs)]);
  });
});

describe("toMarkdown", () => {
  it.each<[string, ScriptBlock[], string]>([
    ["bullets then a paragraph", [
      { type: "bullet", runs: [r("a")] },
      { type: "bullet", runs: [r("b")] },
      p(r("after")),
    ], "- a\n- b\n\nafter\n"],
    ["ordered items in one list only while numbers rise", [
      { type: "ordered", n: 1, runs: [r("x\ny")] },
      { type: "ordered", n: 2, runs: [r("z")] },
      { type: "ordered", n: 1, runs: [r("again")] },
    ], "1. x\n   y\n2. z\n\n1. again\n"],
    ["headings turn line breaks into spaces", [{ type: "heading", level: 2, runs: [r("a\nb")] }], "## a b\n"],
    ["a heading ending in number signs keeps them", [{ type: "heading", level: 1, runs: [r("Take #")] }], "# Take \\#\n"],
    ["a literal pair of equals signs is escaped, a highlight is not", [
      p(r("a == b "), r("hi", "highlight")),
    ], "a \\=\\= b ==hi==\n"],
    ["a paragraph starting like a numbered item", [p(r("2024. A year"))], "2024\\. A year\n"],
    ["line starts that would open blocks", [p(r("# no\n- no\n> no\n+ no\n1) no"))], "\\# no\n\\- no\n\\> no\n\\+ no\n1\\) no\n"],
    ["marks close before white space the next word does not share", [
      p(r("a ", "bold"), r("b", "bold", "italic"), r(" c")),
    ], "**a _b_** c\n"],
    ["marks close at line breaks and reopen after them", [
      p(r("one \n two", "bold")),
    ], "**one**\n**two**\n"],
    ["escapes for tags, tildes, brackets of links and code", [
      p(r("<u>x</u> ~~ [a](b) `c` \\ * _")),
    ], "\\<u>x\\</u> \\~\\~ \\[a](b) \\`c\\` \\\\ \\* \\_\n"],
    ["an empty document", [], ""],
  ])("%s", (_name, blocks, md) => {
    expect(toMarkdown(blocks)).toBe(md);
  });

  it("gives plain text for unformatted .txt scripts and Markdown otherwise", () => {
    expect(scriptText([p(r("a")), p(r("b"))], "S/x.txt")).toEqual({ text: "a\n\nb\n", markdown: false });
    expect(scriptText([], "S/x.txt")).toEqual({ text: "", markdown: false });
    expect(scriptText([p(r("a", "bold"))], "S/x.txt")).toEqual({ text: "**a**\n", markdown: true });
    expect(scriptText([p(r("a"))], "S/x.md")).toEqual({ text: "a\n", markdown: true });
  });
});

describe("Markdown round trip", () => {
  const doc: ScriptBlock[] = [
    { type: "heading", level: 1, runs: [r("Welcome "), r("back", "italic")] },
    p(r("Today we ship "), r("three", "bold"), r(" things: "), r("speed", "bold", "underline"), r(", "),
      r("calm", "highlight"), r(" and "), r("old bugs", "strike"), r(".\nNew line *literal* and 1.5 = 3/2.")),
    { type: "bullet", runs: [r("first "), r("point", "bold", "italic", "underline", "strike", "highlight")] },
    { type: "bullet", runs: [r("# not a heading")] },
    { type: "ordered", n: 3, runs: [r("three")] },
    { type: "ordered", n: 4, runs: [r("four\nand more")] },
    p(r("2. not a list, [not](a link), a_b, ~tilde~, ==x, <mark>no</mark>, \\back")),
  ];

  it("gives back the same blocks", () => {
    expect(parseMarkdown(toMarkdown(doc))).toEqual(doc);
  });

  // Text and the marks of every non-blank character must survive; white
  // space between differently marked words may lose marks, which nobody sees.
  const shape = (blocks: ScriptBlock[]) =>
    blocks.map((b) => {
      const { runs, ...kind } = b;
      const chars = runs.flatMap((run) => [...run.text].map((ch) => (/\s/.test(ch) ? ch : ch + ":" + run.marks.join("+"))));
      return { kind, text: chars.join("|") };
    });

  it("keeps text and marks of random documents", () => {
    let seed = 7;
    const rand = (n: number) => {
      seed = (seed + 0x6d2b79f5) | 0;
      let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
      t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
      return Math.floor((((t ^ (t >>> 14)) >>> 0) / 4294967296) * n);
    };
    const words = ["a", "word", "x_y", "*", "**", "~~", "==", "=", "~", "<u>", "</mark>", "[a](b)", "[", "#", "-", "1.", "2)", "\\", "`", ">", "café", "+", "_", "***"];
    for (let round = 0; round < 500; round++) {
      const blocks: ScriptBlock[] = [];
      const count = 1 + rand(4);
      for (let b = 0; b < count; b++) {
        const runs: TextRun[] = [];
        const n = 1 + rand(6);
        for (let k = 0; k < n; k++) {
          if (k > 0) runs.push(r(rand(5) === 0 ? "\n" : " ", ...markOrder.filter(() => rand(3) === 0)));
          runs.push(r(words[rand(words.length)]!, ...markOrder.filter(() => rand(4) === 0)));
        }
        const kind = rand(5);
        const merged = runs;
        if (kind === 0) blocks.push({ type: "bullet", runs: merged });
        else if (kind === 1) blocks.push({ type: "ordered", n: 1 + rand(20), runs: merged });
        else if (kind === 2) blocks.push({ type: "heading", level: (1 + rand(3)) as 1 | 2 | 3, runs: merged.map((x) => ({ ...x, text: x.text.replace("\n", " ") })) });
        else blocks.push({ type: "paragraph", runs: merged });
      }
      const md = toMarkdown(blocks);
      expect(shape(parseMarkdown(md)), md).toEqual(shape(blocks));
    }
  });
});
