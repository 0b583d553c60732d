import { describe, expect, it } from "vitest";
import {
  fileExtension,
  hasFormatting,
  isScriptFile,
  mergeRuns,
  plainText,
  scriptFileName,
  trimRuns,
  type MarkName,
  type ScriptBlock,
  type TextRun,
} from "./model";

const r = (text: string, ...marks: MarkName[]): TextRun => ({ text, marks });

describe("run invariants", () => {
  it("merges neighbours with the same marks, drops empty runs and orders marks", () => {
    expect(mergeRuns([r("a", "italic", "bold"), r(""), r("b", "bold", "italic", "bold"), r("c")])).toEqual([
      r("ab", "bold", "italic"),
      r("c"),
    ]);
  });

  it("trims white space at the block's ends, across runs", () => {
    expect(trimRuns([r(" \n  ", "bold"), r("  "), r(" a "), r("b \n", "italic"), r(" ")])).toEqual([r("a "), r("b", "italic")]);
    expect(trimRuns([r("  ")])).toEqual([]);
  });
});

describe("plainText and formatting", () => {
  const doc: ScriptBlock[] = [
    { type: "heading", level: 1, runs: [r("Title")] },
    { type: "bullet", runs: [r("point")] },
    { type: "ordered", n: 7, runs: [r("seven"), r(" up", "bold")] },
    { type: "paragraph", runs: [r("end")] },
  ];

  it("joins blocks with blank lines and labels list items", () => {
    expect(plainText(doc)).toBe("Title\n\n• point\n\n7. seven up\n\nend");
  });

  it("counts block kinds and marks as formatting", () => {
    expect(hasFormatting(doc)).toBe(true);
    expect(hasFormatting([{ type: "paragraph", runs: [r("plain")] }])).toBe(false);
    expect(hasFormatting([{ type: "paragraph", runs: [r("x", "highlight")] }])).toBe(true);
  });
});

describe("file names", () => {
  it.each([
    ["Talk.MD", "md", true],
    ["notes.text", "text", true],
    ["scene.fountain", "fountain", true],
    ["report.docx", "docx", true],
    [".md", "", false],
    ["Scripts/.hidden", "", false],
    ["archive.tar.gz", "gz", false],
    ["README", "", false],
    ["old.doc", "doc", false],
  ])("%s", (name, ext, isScript) => {
    expect(fileExtension(name)).toBe(ext);
    expect(isScriptFile(name)).toBe(isScript);
  });

  it.each([
    ["  Talk.TXT ", "Talk.TXT"],
    ["notes.md", "notes.md"],
    ["My talk", "My talk.md"],
    ["draft.rtf", "draft.rtf.md"],
  ])("a new script named %j is stored as %j", (name, stored) => {
    expect(scriptFileName(name)).toBe(stored);
  });
});
