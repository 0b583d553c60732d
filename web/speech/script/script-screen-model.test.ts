import { describe, expect, it } from "vitest";
import { paragraph } from "./model";
import { scriptTitle, wordCount, wordLine } from "./script-screen-model";

const words = (n: number) => Array.from({ length: n }, (_, i) => `w${i}`).join(" ");

describe("the word line", () => {
  it.each<[string, number, string]>([
    ["nothing yet", 0, "No words yet"],
    ["one word", 1, "1 word · about 1 min to read aloud"],
    ["149 words round down to a minute", 149, "149 words · about 1 min to read aloud"],
    ["225 words round up to two", 225, "225 words · about 2 min to read aloud"],
  ])("%s", (_name, count, line) => {
    expect(wordLine(wordCount([paragraph(words(count))].filter((block) => block.runs.length)))).toBe(line);
  });

  it("counts only pieces with a letter or digit, list numbers included", () => {
    expect(wordCount([paragraph("Hello — world … 42 !"), { type: "bullet", runs: [{ text: "one", marks: [] }] }, { type: "ordered", n: 3, runs: [{ text: "two", marks: [] }] }])).toBe(6);
  });
});

describe("scriptTitle", () => {
  it.each([
    ["Scripts/Talk.txt", "Talk"],
    ["Scripts/Drafts/Notes.MD", "Notes"],
    ["Scripts/v1.2 plan.fountain", "v1.2 plan.fountain"],
  ])("%s", (path, title) => expect(scriptTitle(path)).toBe(title));
});
