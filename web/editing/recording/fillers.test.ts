import { describe, expect, it } from "vitest";
import type { Transcript } from "../../library/side-files";
import { defaultFillerOptions, planFillerCuts } from "./fillers";
import { cutWords, wordCutSpan, wordPutBackSpan } from "./word-cuts";

const said = (words: [number, number, string][], duration: number): Transcript => ({
  language: "en",
  duration,
  segments: [{ start: words[0]![0], end: words.at(-1)![1], text: "", words: words.map(([start, end, text]) => ({ start, end, text })) }],
});

const round = (spans: { start: number; end: number }[]) => spans.map((s) => [+s.start.toFixed(3), +s.end.toFixed(3)]);

describe("planFillerCuts", () => {
  // Hello · um, · so, · uh · world
  const speech = said([[0, 0.5, "Hello"], [1, 1.2, "um,"], [1.5, 1.7, "so,"], [2, 2.2, "uh"], [3, 3.5, "world"]], 3.5);

  it.each([
    ["muted fillers get at most 0.04 s of padding and never touch a word", { fillersAs: "mute" as const }, [], [[0.96, 1.24], [1.96, 2.24]], 2, 0],
    ["cut fillers take the silence around them, leaving 0.15 s beside the words", { fillersAs: "cut" as const }, [[0.65, 1.35], [1.85, 2.85]], [], 2, 0],
    ["nothing is marked with fillers and pauses off, but they are still counted", { fillers: false, pauses: false }, [], [], 2, 0],
  ])("%s", (_case, options, cuts, mutes, fillers, pauses) => {
    const plan = planFillerCuts(speech, { ...defaultFillerOptions(), ...options });
    expect(round(plan.cuts)).toEqual(cuts);
    expect(round(plan.mutes)).toEqual(mutes);
    expect([plan.fillers, plan.pauses]).toEqual([fillers, pauses]);
  });

  it("counts drawn-out fillers, cuts long pauses at the start, between words and at the end", () => {
    const plan = planFillerCuts(said([[3, 3.4, "Ummmm"], [3.5, 4, "right"], [6, 6.5, "so"]], 9), defaultFillerOptions());
    expect(plan.fillers).toBe(1);
    expect(plan.pauses).toBe(3);
    expect(round(plan.cuts)).toEqual([[0, 2.85], [4.15, 5.85], [6.65, 9]]);
    expect(round(plan.mutes)).toEqual([[2.96, 3.44]]);
  });

  it("cuts no pause right after a filler that is cut, and never a spoken word", () => {
    const plan = planFillerCuts(said([[0, 0.5, "Hi"], [0.6, 0.8, "uh"], [3, 3.5, "there"]], 3.5), { ...defaultFillerOptions(), fillersAs: "cut" });
    expect(plan.pauses).toBe(0);
    expect(round(plan.cuts)).toEqual([[0.6, 2.85]]);
  });
});

describe("cutting by words", () => {
  const words = cutWords(said([[1, 1.5, "One"], [1.6, 2, "two"], [2, 2.01, ","], [2.5, 3, "three"], [6, 6.5, "four"]], 8));

  it("joins punctuation to the word before and starts paragraphs after 2 s of silence", () => {
    expect(words.map((w) => [w.text, w.paragraph])).toEqual([["One", false], ["two,", false], ["three", false], ["four", true]]);
  });

  it.each([
    ["a middle word leaves up to 0.15 s (or half the gap) on either side", 1, 1, { start: 1.55, end: 2.35 }],
    ["the first word cuts from the start", 0, 0, { start: 0, end: 1.55 }],
    ["the last word cuts to the end", 3, 3, { start: 3.15, end: 8 }],
  ])("%s", (_case, from, to, span) => {
    const cut = wordCutSpan(words, from, to, [], 8)!;
    expect(round([cut])).toEqual(round([span]));
  });

  it("does nothing for words already cut, and puts them back", () => {
    const cuts = [wordCutSpan(words, 1, 2, [], 8)!];
    expect(wordCutSpan(words, 1, 2, cuts, 8)).toBeNull();
    expect(round([wordPutBackSpan(words, 1, 2, cuts, 8)!])).toEqual([[1.55, 3.15]]);
    expect(wordPutBackSpan(words, 0, 0, cuts, 8)).toBeNull();
  });
});
