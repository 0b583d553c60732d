import { describe, expect, it } from "vitest";
import { cleanLine, joinPages, pageParagraphs, type PhotoLine } from "./photo-layout";
import { exifOrientation, greyContrast, photoScale } from "./photo-prepare";
import { scorePage } from "./photo-read";
import { megabytes } from "./photo-words";

describe("photoScale", () => {
  it.each<[number, number, number, number]>([
    [4000, 3000, 3200, 2400],
    [3000, 3000, 3000, 3000],
    [1000, 500, 1600, 800],
    [5000, 5000, 3000, 3000],
    [100, 10, 200, 20],
  ])("%i × %i is read at %i × %i", (w, h, width, height) => {
    expect(photoScale(w, h)).toEqual({ width, height });
  });
});

// A JPEG start, then the given segments; each segment is [marker, body].
function jpeg(...segments: [number, number[]][]): Uint8Array {
  const out = [0xff, 0xd8];
  for (const [marker, body] of segments) out.push(0xff, marker, (body.length + 2) >> 8, (body.length + 2) & 0xff, ...body);
  out.push(0xff, 0xda, 0, 2);
  return new Uint8Array(out);
}
const ascii = (text: string) => [...text].map((c) => c.charCodeAt(0));
function exif(orientation: number, little: boolean): number[] {
  const u16 = (v: number) => (little ? [v & 0xff, v >> 8] : [v >> 8, v & 0xff]);
  const u32 = (v: number) => (little ? [v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff, v >>> 24] : [v >>> 24, (v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff]);
  const tiff = [...(little ? ascii("II") : ascii("MM")), ...u16(42), ...u32(8), ...u16(2), ...u16(0x0100), ...u16(3), ...u32(1), ...u16(640), 0, 0,
    ...u16(0x0112), ...u16(3), ...u32(1), ...u16(orientation), 0, 0, ...u32(0)];
  return [...ascii("Exif"), 0, 0, ...tiff];
}

describe("exifOrientation", () => {
  it.each<[string, Uint8Array, number]>([
    ["big-endian 6", jpeg([0xe0, ascii("JFIF\0")], [0xe1, exif(6, false)]), 6],
    ["little-endian 8", jpeg([0xe1, exif(8, true)]), 8],
    ["a value above 8 counts as 1", jpeg([0xe1, exif(9, true)]), 1],
    ["a value of 0 counts as 1", jpeg([0xe1, exif(0, false)]), 1],
    ["no EXIF block", jpeg([0xe0, ascii("JFIF\0")]), 1],
    ["not a JPEG", new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0, 0]), 1],
    ["a block cut short", jpeg([0xe1, exif(6, false)]).slice(0, 30), 1],
    ["a directory offset past the block", (() => {
      const bytes = jpeg([0xe1, exif(6, false)]);
      bytes[4 + 2 + 6 + 4 + 3] = 0xf0; // the first directory's offset
      return bytes;
    })(), 1],
    ["a segment length past the data", new Uint8Array([0xff, 0xd8, 0xff, 0xe1, 0xff, 0xff, 0x45]), 1],
  ])("%s", (_name, bytes, orientation) => {
    expect(exifOrientation(bytes)).toBe(orientation);
  });
});

describe("greyContrast", () => {
  it("stretches the levels between the darkest and brightest percent and makes every pixel grey and opaque", () => {
    const pixels = new Uint8ClampedArray(400 * 4);
    for (let i = 0; i < 400; i++) {
      const v = i < 200 ? 100 : 180;
      pixels.set([v, v, v, 10], i * 4);
    }
    greyContrast(pixels);
    expect(new Set(pixels.filter((_, i) => i % 4 === 0))).toEqual(new Set([0, 255]));
    expect(pixels.filter((_, i) => i % 4 === 3).every((a) => a === 255)).toBe(true);
  });

  it("leaves a flat image's levels as they are", () => {
    const pixels = new Uint8ClampedArray([100, 100, 100, 255, 120, 120, 120, 0]);
    greyContrast(pixels);
    expect([...pixels]).toEqual([100, 100, 100, 255, 120, 120, 120, 255]);
  });
});

let y = 0;
function line(text: string, block = 0, paragraph = 0, options: { confidence?: number; width?: number; step?: number } = {}): PhotoLine {
  y += options.step ?? 40;
  return { text, confidence: options.confidence ?? 90, bbox: { x0: 0, y0: y - 30, x1: options.width ?? 1000, y1: y }, baseline: { x0: 0, y0: y - 5, x1: 1000, y1: y - 5 }, block, paragraph };
}

describe("pageParagraphs", () => {
  it.each<[string, () => PhotoLine[], string[]]>([
    ["a hyphenated word is joined whole", () => [line("the docu-"), line("ment is here.")], ["the document is here."]],
    ["Japanese lines join without a space", () => [line("これは日本語"), line("の文です。")], ["これは日本語の文です。"]],
    ["a page number between dashes is dropped", () => [line("Some text."), line("- 3 -")], ["Some text."]],
    ["noise, weak lines and bullets go", () => [line("• | Item one"), line("~~~", 0, 0, { step: 0 }), line("garbled", 0, 0, { confidence: 20, step: 0 }), line("ends __ |")], ["Item one ends"]],
    ["a wide gap starts a paragraph", () => [line("One."), line("Two", 0, 0, { step: 40 }), line("Three", 0, 0, { step: 40 }), line("Four.", 0, 0, { step: 40 }), line("Five", 0, 0, { step: 200 })], ["One. Two Three Four.", "Five"]],
    ["a short line ending a sentence ends its paragraph", () => [line("A long line of text", 0, 0), line("ends here.", 0, 0, { width: 300 }), line("Next one", 0, 1)], ["A long line of text ends here.", "Next one"]],
    ["another block continues a sentence in lower case", () => [line("and so", 0), line("it goes on.", 1), line("New block.", 2)], ["and so it goes on.", "New block."]],
    ["ligatures are spelt out", () => [line("ﬁne ﬂow")], ["fine flow"]],
  ])("%s", (_name, lines, expected) => {
    y = 0;
    expect(pageParagraphs(lines())).toEqual(expected);
  });

  it("cleans lines", () => {
    expect(cleanLine("  ·,'  Hello \t world  _|´ ")).toBe("Hello world");
  });
});

describe("joinPages", () => {
  it.each<[string, string[][], string[]]>([
    ["a page starting in lower case continues the last paragraph", [["First.", "It goes"], ["on here."]], ["First.", "It goes on here."]],
    ["a page after a sentence end starts anew", [["Done."], ["later words"]], ["Done.", "later words"]],
    ["a capital starts anew", [["no end"], ["New"]], ["no end", "New"]],
    ["a hyphen across pages joins the word", [["a sen-"], ["tence."]], ["a sentence."]],
  ])("%s", (_name, pages, expected) => {
    expect(joinPages(pages).map((block) => block.runs[0]!.text)).toEqual(expected);
  });
});

describe("scorePage", () => {
  it("weights the confidence by letters and numbers the paragraphs across blocks", () => {
    const box = { x0: 0, y0: 0, x1: 10, y1: 10 };
    const result = scorePage({
      blocks: [
        { paragraphs: [{ lines: [{ text: "abc", confidence: 90, bbox: box }] }] },
        { paragraphs: [{ lines: [{ text: "a", confidence: 50, bbox: box, baseline: { ...box, has_baseline: false } }] }] },
      ],
    });
    expect(result.letters).toBe(4);
    expect(result.confidence).toBe(80);
    expect(result.lines.map((l) => [l.block, l.paragraph, l.baseline])).toEqual([[0, 0, null], [1, 1, null]]);
  });
});

describe("megabytes", () => {
  it.each<[number, string]>([[2_952_873, "3.0 MB"], [9_940_000, "9.9 MB"], [10_000_000, "10 MB"], [23_600_000, "24 MB"]])("%i bytes", (bytes, text) => {
    expect(megabytes(bytes)).toBe(text);
  });
});
