import { describe, expect, it } from "vitest";
import type { ScriptBlock } from "./model";
import { pdfPagesToBlocks, type PdfTextItem } from "./pdf-layout";

/** One text item at (x, y) in a font of `size`, about half an em wide per character. */
const item = (str: string, x: number, y: number, size = 10): PdfTextItem => ({
  str,
  transform: [size, 0, 0, size, x, y],
  width: str.length * size * 0.5,
  height: size,
});

/** Lines of body text 12 units apart, from the top of a page. */
const page = (...lines: Array<string | [string, number]>): PdfTextItem[] =>
  lines.map((line, i) => (typeof line === "string" ? item(line, 50, 700 - i * 12) : item(line[0], 50, 700 - i * 12, line[1])));

const texts = (blocks: ScriptBlock[]) => blocks.map((b) => (b.type === "heading" ? `h${b.level}:` : "") + b.runs[0]!.text);

describe("pdfPagesToBlocks", () => {
  it("joins items of a line with a space only across a gap", () => {
    const items = [item("Hel", 50, 700), item("lo", 65, 700), item("world", 80, 700), item(" x", 105, 700)];
    expect(texts(pdfPagesToBlocks([items]))).toEqual(["Hello world x"]);
  });

  it("drops rotated, mirrored and empty items", () => {
    const rotated = { ...item("side", 10, 400), transform: [0, 10, -10, 0, 10, 400] };
    const mirrored = { ...item("back", 50, 650), transform: [-10, 0, 0, 10, 50, 650] };
    expect(texts(pdfPagesToBlocks([[item("kept", 50, 700), item("", 50, 688), rotated, mirrored]]))).toEqual(["kept"]);
  });

  it("removes page numbers and running lines of three or more pages", () => {
    const bodies = [
      ["Apples grow on trees.", "They are red or green.", "Some are sour."],
      ["Pears are softer.", "They bruise easily.", "Eat them soon."],
      ["Plums have stones.", "They make good jam.", "Dry ones are prunes."],
    ];
    const pages = bodies.map((lines, i) => page("Annual Report 2024", ...lines, `- ${i + 1} -`));
    expect(texts(pdfPagesToBlocks(pages))).toEqual(bodies.map((lines) => lines.join(" ")));
  });

  it("keeps a title repeated on only two pages, but still drops page numbers", () => {
    const pages = [1, 2].map((n) => page("Annual Report", `Text ${n}.`, `Page ${n} of 2`));
    expect(texts(pdfPagesToBlocks(pages))).toEqual(["Annual Report Text 1.", "Annual Report Text 2."]);
  });

  it.each([
    ["iv"], ["Page 3"], ["12 / 40"], ["— 7 —"], ["PAGE xii OF 20"],
  ])("treats %s as a page number", (line) => {
    expect(texts(pdfPagesToBlocks([page("Start of text.", "more", line)]))).toEqual(["Start of text. more"]);
  });

  it("joins hyphenated words only between lower-case letters", () => {
    expect(texts(pdfPagesToBlocks([page("a pro-", "gram and the X-", "ray and COVID-", "19 cases")]))).toEqual([
      "a program and the X- ray and COVID- 19 cases",
    ]);
  });

  it("splits paragraphs at wide gaps and finds headings by size", () => {
    const items = [
      item("Big Title", 50, 760, 20),
      item("Smaller head", 50, 730, 13),
      item("First paragraph line", 50, 700),
      item("continues here.", 50, 688),
      item("Second paragraph", 50, 664),
      item("ends.", 50, 652),
    ];
    expect(texts(pdfPagesToBlocks([items]))).toEqual([
      "h1:Big Title",
      "h2:Smaller head",
      "First paragraph line continues here.",
      "Second paragraph ends.",
    ]);
  });

  it("carries an unfinished sentence over a page break", () => {
    expect(texts(pdfPagesToBlocks([page("This sentence runs", "over the"), page("page end. Next", "line.")]))).toEqual([
      "This sentence runs over the page end. Next line.",
    ]);
    expect(texts(pdfPagesToBlocks([page("A finished one."), page("but lower case")]))).toEqual([
      "A finished one.",
      "but lower case",
    ]);
    expect(texts(pdfPagesToBlocks([page("Unfinished but"), page("Capital start")]))).toEqual([
      "Unfinished but",
      "Capital start",
    ]);
  });

  it("gives nothing for pages without text", () => {
    expect(pdfPagesToBlocks([[], []])).toEqual([]);
  });
});
