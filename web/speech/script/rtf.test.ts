import { describe, expect, it } from "vitest";
import type { MarkName, ScriptBlock, TextRun } from "./model";
import { readRtf } from "./rtf";

const r = (text: string, ...marks: MarkName[]): TextRun => ({ text, marks });
const p = (...runs: TextRun[]): ScriptBlock => ({ type: "paragraph", runs });

describe("readRtf", () => {
  it.each<[string, string, ScriptBlock[]]>([
    ["font table skipped, Unicode escape replaces its fallback",
      "{\\rtf1\\ansi{\\fonttbl{\\f0 Times;}}\\f0 caf\\u233? \\uc2\\u8364\\'80\\'80 x\\par}",
      [p(r("café € x"))]],
    ["code page bytes, symbols and escaped characters",
      "{\\rtf1 \\'93Hi\\'94\\emdash ok\\tab\\{\\}\\\\\\~end\\_\\bullet\\par}",
      [p(r("\u201CHi\u201D\u2014ok {}\\\u00A0end-\u2022"))]],
    ["marks switch on and off, plain clears, groups restore",
      "{\\rtf1 a\\b b\\i c\\b0 d{\\ul e}f\\plain g\\strike h\\strike0\\par}",
      [p(r("a"), r("b", "bold"), r("c", "bold", "italic"), r("d", "italic"), r("e", "italic", "underline"), r("f", "italic"), r("g"), r("h", "strike"))]],
    ["paragraphs, line breaks and trimmed ends; bare newlines ignored",
      "{\\rtf1  one\\line two \\par\n\\par\r\n  three\\\nfour\\page five}",
      [p(r("one\ntwo")), p(r("three")), p(r("four")), p(r("five"))]],
    ["starred and listed destinations are skipped, even with paragraph ends inside",
      "{\\rtf1 keep{\\*\\generator x\\par y}{\\info{\\title T}\\par}{\\header H\\par} me\\par}",
      [p(r("keep me"))]],
    ["surrogate pairs from two Unicode escapes",
      "{\\rtf1 \\u-10179?\\u-8704?\\par}",
      [p(r("\u{1F600}"))]],
  ])("%s", (_name, rtf, blocks) => {
    expect(readRtf(rtf)).toEqual(blocks);
  });
});
