import { describe, expect, it } from "vitest";
import { advanceWindow, buildSegments, type TokenRules } from "./windows";

// A small vocabulary: text tokens below 100, end of text 100, other specials up to 199, and
// timestamps from 200 on (200 = 0.00 s, 201 = 0.02 s, ...).
const vocabulary: Record<number, string> = {
  1: " Hello",
  2: " world",
  3: ".",
  4: " again",
  5: " [Music]",
  6: " caf",
  7: "\xC3",
  8: "\xA9",
  9: " (laughs)",
  10: "s",
};
const bytes = (text: string) => Uint8Array.from(text, (c) => c.charCodeAt(0));
const rules: TokenRules = {
  timestampBegin: 200,
  endOfText: 100,
  special: (token) => token >= 100,
  // Tokens hold bytes; a character split across tokens decodes to U+FFFD until it is whole.
  decode: (tokens) => new TextDecoder().decode(new Uint8Array(tokens.flatMap((token) => [...bytes(vocabulary[token] ?? "")]))),
};
const ts = (seconds: number) => 200 + Math.round(seconds / 0.02);

describe("where the next window starts", () => {
  it.each([
    {
      what: "a final pair: keep up to the pair's first, move to its time",
      tokens: [150, ts(0), 1, 2, ts(1.2), ts(1.2), 4, ts(2.5), ts(2.5), 3, 100],
      kept: [ts(0), 1, 2, ts(1.2), ts(1.2), 4, ts(2.5)],
      frames: 250,
    },
    { what: "a single final timestamp: keep all, whole window", tokens: [ts(0), 1, ts(1.2), ts(1.2), 2, ts(2)], kept: [ts(0), 1, ts(1.2), ts(1.2), 2, ts(2)], frames: 3000 },
    { what: "no timestamps at all: nothing kept, whole window", tokens: [1, 2, 100], kept: [], frames: 3000 },
    { what: "a pair only at the start moves at least one step", tokens: [ts(0), ts(0), 1], kept: [ts(0)], frames: 2 },
  ])("$what", ({ tokens, kept, frames }) => {
    const result = advanceWindow(tokens, rules, 3000);
    expect(result.kept).toEqual(kept);
    expect(result.frames).toBe(frames);
    expect(tokens.slice(result.offset, result.offset + kept.length)).toEqual(kept);
  });
});

describe("segments from a window's tokens", () => {
  it("builds words from blank-led groups, joins split characters and drops bracketed words", () => {
    const tokens = [ts(0), 1, 2, 3, ts(1.2), ts(1.4), 5, 4, 6, 7, 8, 10, 9, ts(3)];
    const times = [0, 0.1, 0.5, 0.9, 1.2, 1.4, 1.5, 1.9, 2.2, 2.4, 2.4, 2.6, 2.7, 3];
    const segments = buildSegments(tokens, times, 30, rules);
    expect(segments).toEqual([
      {
        start: 30,
        end: 31.2,
        text: "Hello world.",
        words: [
          { start: 30.1, end: 30.5, text: "Hello", probability: 1 },
          { start: 30.5, end: 31.2, text: "world.", probability: 1 },
        ],
      },
      {
        start: 31.4,
        end: 33,
        text: "again cafés",
        words: [
          { start: 31.9, end: 32.2, text: "again", probability: 1 },
          { start: 32.2, end: 32.7, text: "cafés", probability: 1 },
        ],
      },
    ]);
  });

  it("closes a segment without a closing timestamp at its latest word, and one without words is dropped", () => {
    const tokens = [ts(0), 5, ts(1), ts(1), 4, 3];
    const times = [0, 0.2, 1, 1, 1.3, 1.6];
    expect(buildSegments(tokens, times, 0, rules)).toEqual([
      {
        start: 1,
        end: 1.6,
        text: "again.",
        words: [{ start: 1.3, end: 1.6, text: "again.", probability: 1 }],
      },
    ]);
  });
});
