import { describe, expect, it } from "vitest";
import { addCueAt, changeCue, cueAt, cuesToSave, cutWords, endAtPlayhead, flaggedCount, resolveFlag, startAtPlayhead, type EditCue } from "./cue-session";

const cue = (start: number, end: number, text = "x"): EditCue => ({ start, end, text });
const flagged = (start: number, end: number): EditCue => ({ start, end, text: "x", flag: { kind: "mismatch", heard: "y", start, end } });

describe("adding a cue at the playhead", () => {
  it.each([
    ["the next cue 1 s ahead: 1 s", [cue(6, 8)], 5, { start: 5, end: 6 }, 0],
    ["the next cue 0.3 s ahead: still 0.5 s", [cue(5.3, 8)], 5, { start: 5, end: 5.5 }, 0],
    ["no next cue: 2 s", [cue(0, 2)], 5, { start: 5, end: 7 }, 1],
    ["between two cues, put in order", [cue(0, 1), cue(9, 10)], 5, { start: 5, end: 7 }, 1],
  ])("%s", (_case, cues, at, expected, index) => {
    const added = addCueAt(cues, at);
    expect(added.index).toBe(index);
    expect(added.cues[index]).toEqual({ ...expected, text: "" });
    expect(added.cues.length).toBe(cues.length + 1);
  });
});

describe("moving a cue's start or end to the playhead", () => {
  it.each([
    ["start before the end", startAtPlayhead, cue(2, 4), 3, { start: 3, end: 4 }],
    ["start kept 0.2 s before the end", startAtPlayhead, cue(2, 4), 5, { start: 3.8, end: 4 }],
    ["start never before 0", startAtPlayhead, cue(0.1, 0.15), 0, { start: 0, end: 0.15 }],
    ["end after the start", endAtPlayhead, cue(2, 4), 6, { start: 2, end: 6 }],
    ["end kept 0.2 s after the start", endAtPlayhead, cue(2, 4), 1, { start: 2, end: 2.2 }],
  ])("%s", (_case, move, before, playhead, expected) => {
    const moved = move(before, playhead);
    expect(moved.start).toBeCloseTo(expected.start, 9);
    expect(moved.end).toBeCloseTo(expected.end, 9);
  });
});

describe("flags in the editor", () => {
  it.each([
    ["a changed end", (c: EditCue) => endAtPlayhead(c, 9), true],
    ["changed words", (c: EditCue) => changeCue(c, { text: "new" }), true],
    ["a changed start", (c: EditCue) => changeCue(c, { start: 1.5 }), true],
    ["This is okay", resolveFlag, true],
    ["the same words again", (c: EditCue) => changeCue(c, { text: "x" }), false],
  ])("%s settles the flag: %s", (_case, act, settled) => {
    const after = act(flagged(1, 2));
    expect(after.flag?.resolved === true).toBe(settled);
    expect(flaggedCount([after, flagged(3, 4), cue(5, 6)])).toBe(settled ? 1 : 2);
  });
});

describe("what is handed over for saving", () => {
  it("trims the words, leaves out empty cues and puts them in order", () => {
    expect(cuesToSave([cue(5, 6, "  later "), cue(1, 2, "   "), cue(0, 1, "first\n")])).toEqual([cue(0, 1, "first"), cue(5, 6, "later")]);
  });
  it.each([
    [0, 1, -1],
    [1.5, 1, 0],
    [2, 1, 1],
  ])("the cue under %s s", (time, _n, index) => expect(cueAt([cue(1, 2), cue(2, 3)], time)).toBe(index));
  it("cuts long texts to 24 words", () => {
    const long = Array.from({ length: 30 }, (_, i) => `w${i}`).join("  ");
    expect(cutWords(long)).toBe(Array.from({ length: 24 }, (_, i) => `w${i}`).join(" ") + "…");
    expect(cutWords(" a\n b ")).toBe("a b");
  });
});
