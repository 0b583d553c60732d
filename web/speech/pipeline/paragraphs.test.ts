import { describe, expect, it } from "vitest";
import { speechParagraphs } from "./paragraphs";
import { stepText } from "./progress";

const seg = (start: number, end: number, text: string) => ({ start, end, text });

describe("speech paragraphs", () => {
  it.each([
    ["1.4 s apart stay together", [seg(0, 1, "One."), seg(2.4, 3, "Two.")], ["One. Two."]],
    ["1.5 s apart part", [seg(0, 1, "One."), seg(2.5, 3, "Two.")], ["One.", "Two."]],
    ["white space collapses and empty texts are skipped", [seg(0, 1, "  a \n b "), seg(1, 2, "   "), seg(2.1, 3, "c")], ["a b c"]],
    ["no speech, no paragraphs", [seg(0, 1, " ")], []],
  ])("%s", (_name, segments, paragraphs) => expect(speechParagraphs(segments)).toEqual(paragraphs));

  it("starts a new paragraph at a sentence end once one holds 80 words", () => {
    const long = Array.from({ length: 79 }, () => "word").join(" ");
    const cases = [
      // 80 words ending a sentence (closing quote after the stop): the next text starts anew.
      { texts: [long + " end.”", "Next one."], count: 2 },
      // 80 words without a sentence end go on.
      { texts: [long + " and", "more words."], count: 1 },
      // 79 words ending a sentence go on.
      { texts: [long + ".", "Next one."], count: 1 },
    ];
    for (const c of cases) expect(speechParagraphs(c.texts.map((text, i) => seg(i, i + 0.5, text))).length).toBe(c.count);
  });
});

describe("step texts", () => {
  it.each([
    [{ step: "decoding", fraction: null }, "Reading the audio…"],
    [{ step: "downloading model", fraction: 0.5, totalBytes: 147_951_465 }, "Downloading the speech model, 148 MB (once)…"],
    [{ step: "downloading model", fraction: null }, "Downloading the speech model (once)…"],
    [{ step: "transcribing", fraction: 0.2 }, "Transcribing…"],
    [{ step: "captioning", fraction: null }, "Transcribing…"],
    [{ step: "checking", fraction: null }, "Transcribing…"],
  ] as const)("%o", (progress, text) => expect(stepText(progress)).toBe(text));
});
