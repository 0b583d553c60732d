import { describe, expect, it } from "vitest";
import { breakLines, captionCues, type TimedWord } from "./cues";

/** Words of `text`, each `each` seconds long, one after another from `from`, with `gap` between. */
function spoken(text: string, from = 0, each = 0.3, gap = 0.05): TimedWord[] {
  let at = from;
  return text.split(" ").map((word) => {
    const w: TimedWord = { start: at, end: at + each, text: word, source: "transcript" };
    at += each + gap;
    return w;
  });
}

describe("captionCues", () => {
  it("keeps cues within 84 characters, two lines of 42 and 6 seconds", () => {
    const words = spoken("alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima mike november oscar papa quebec romeo");
    const cues = captionCues(words);
    expect(cues.length).toBeGreaterThan(1);
    for (const cue of cues) {
      expect(cue.text.replace("\n", " ").length).toBeLessThanOrEqual(84);
      expect(cue.end - cue.start).toBeLessThanOrEqual(6);
      expect(cue.text.split("\n").every((line) => line.length <= 42)).toBe(true);
    }
    expect(cues.map((c) => c.text.replace("\n", " ")).join(" ")).toBe(words.map((w) => w.text).join(" "));
  });

  it("closes cues at the duration limit, at a 0.8 s pause but not at 0.79 s, and at sentence and clause ends", () => {
    const cases: { words: TimedWord[]; texts: string[] }[] = [
      // Fifteen slow words: 0.5 s each, 6 s reached before 84 characters.
      { words: spoken("a b c d e f g h i j k l m n o", 0, 0.45, 0.05), texts: ["a b c d e f g h i j k l", "m n o"] },
      { words: [...spoken("one two"), ...spoken("three four", 0.65 + 0.8)], texts: ["one two", "three four"] },
      { words: [{ start: 1, end: 1.6, text: "one", source: "transcript" }, { start: 2.4, end: 2.6, text: "two", source: "transcript" }], texts: ["one", "two"] },
      { words: [...spoken("one two"), ...spoken("three four", 0.65 + 0.79)], texts: ["one two three four"] },
      // A sentence end closes once the cue holds 20 characters, not before.
      { words: spoken("Short one. Then this sentence ends here. And on"), texts: ["Short one. Then this sentence ends here.", "And on"] },
      // A clause end needs 50 characters.
      {
        words: spoken("Commas, commas everywhere, but the cue goes on until fifty, then closes there anyway"),
        texts: ["Commas, commas everywhere,\nbut the cue goes on until fifty,", "then closes there anyway"],
      },
    ];
    for (const { words, texts } of cases) expect(captionCues(words).map((c) => c.text)).toEqual(texts);
  });

  it("lengthens short cues to a second unless the next cue starts sooner", () => {
    const alone = captionCues([{ start: 2, end: 2.3, text: "Hi", source: "transcript" }]);
    expect(alone).toEqual([{ start: 2, end: 3, text: "Hi" }]);
    const crowded = captionCues([
      { start: 2, end: 2.3, text: "Hi", source: "transcript" },
      { start: 3.2, end: 3.5, text: "there", source: "transcript" },
      { start: 4.4, end: 4.5, text: "you", source: "transcript" },
    ]);
    expect(crowded.map((c) => [c.start, c.end])).toEqual([
      [2, 3],
      [3.2, 4.2],
      [4.4, 5.4],
    ]);
    const close = captionCues([
      { start: 0, end: 0.3, text: "Yes.", source: "transcript" },
      { start: 1.2, end: 1.4, text: "No", source: "transcript" },
    ]);
    expect(close[0]).toEqual({ start: 0, end: 1, text: "Yes." });
  });

  it("makes a cue of a word that alone is too long or too slow, and never an empty cue", () => {
    const long = "x".repeat(90);
    const cues = captionCues([
      { start: 0, end: 7, text: long, source: "transcript" },
      { start: 7.1, end: 7.4, text: "next", source: "transcript" },
      { start: 7.5, end: 15, text: "drawn-out", source: "transcript" },
      { start: 15.1, end: 15.3, text: "end", source: "transcript" },
    ]);
    expect(cues.map((c) => c.text)).toEqual([long, "next", "drawn-out", "end"]);
    expect(cues.every((c) => Number.isFinite(c.start) && Number.isFinite(c.end))).toBe(true);
    expect(captionCues([])).toEqual([]);
  });
});

describe("breakLines", () => {
  it.each([
    ["fits on one line as it is", "fits on one line as it is"],
    // Balanced lines win; a line ending a sentence or clause gets a bonus of 4.
    ["The quick brown fox jumps over the lazy dog and runs away", "The quick brown fox jumps over\nthe lazy dog and runs away"],
    ["Then we went into the shop, and bought some good bread there", "Then we went into the shop,\nand bought some good bread there"],
    ["Supercalifragilisticexpialidocious-and-even-longer-words-here", "Supercalifragilisticexpialidocious-and-even-longer-words-here"],
  ])("%s", (text, lines) => expect(breakLines(text)).toBe(lines));
});
