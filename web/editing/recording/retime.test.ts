import { describe, expect, it } from "vitest";
import type { Transcript } from "../../library/side-files";
import { chaptersAtSpeed, chaptersThroughCuts, cleanChapters } from "./chapters";
import { retimeCaptions, retimeSkipped, retimeTranscript } from "./retime";
import { keepSpans } from "./spans";

// 20 s of media; 4–8 s and 15–20 s cut.
const keep = keepSpans([{ start: 4, end: 8 }, { start: 15, end: 20 }], 20);
const s = (seconds: number) => Math.round(seconds * 1e6);

describe("chapters through an edit", () => {
  it.each([
    ["a chapter in a kept span moves back by the cut time before it", [[10, "B"]], [[6, "B"]]],
    ["a chapter inside a cut moves to where the cut ends", [[5, "In cut"]], [[4, "In cut"]]],
    ["a chapter past the last kept span goes", [[16, "Gone"]], []],
    ["two chapters landing within 0.1 s keep only the later", [[3.95, "Early"], [6, "Late"]], [[4, "Late"]]],
    ["blank titles go and the rest are sorted", [[9, " Two "], [1, "One"], [2, "  "]], [[1, "One"], [5, "Two"]]],
  ] as const)("%s", (_case, given, expected) => {
    const chapters = given.map(([at, title]) => ({ at: s(at), title }));
    expect(chaptersThroughCuts(chapters, keep)).toEqual(expected.map(([at, title]) => ({ at: s(at), title })));
  });

  it("divides the times by the speed, whole microseconds, and cleans what it reads", () => {
    expect(chaptersAtSpeed([{ at: 1_000_001, title: "A" }], 1.5)).toEqual([{ at: 666_667, title: "A" }]);
    expect(cleanChapters([{ at: -5, title: "A" }, { at: "x", title: "B" }, null, { at: 2.4, title: "C" }])).toEqual([
      { at: 0, title: "A" },
      { at: 2, title: "C" },
    ]);
  });
});

const word = (start: number, end: number, text: string) => ({ start, end, text });

describe("the transcript through an edit", () => {
  const transcript: Transcript = {
    language: "en",
    duration: 20,
    segments: [
      { start: 1, end: 3.9, text: "Hello there friend.", words: [word(1, 1.5, "Hello"), word(2, 2.5, "there"), word(3, 3.9, "friend.")] },
      { start: 4.5, end: 7.5, text: "All cut.", words: [word(4.5, 5, "All"), word(6, 7.5, "cut.")] },
      { start: 7.5, end: 10, text: "Half cut now.", words: [word(7.5, 7.8, "Half"), word(7.9, 8.6, "cut"), word(9, 10, "now.")] },
      { start: 11, end: 12, text: "No words" },
    ],
  };

  it("keeps words whose middle is heard, trims them to the kept time and maps them at the speed", () => {
    const out = retimeTranscript(transcript, keep, 2);
    expect(out.duration).toBe(5.5);
    expect(out.segments.map((segment) => segment.text)).toEqual(["Hello there friend.", "cut now.", "No words"]);
    // "cut" ran 7.9–8.6 with its middle kept: it starts where the cut ends.
    expect(out.segments[1]!.words).toEqual([word(2, 2.3, "cut"), word(2.5, 3, "now.")]);
    expect(out.segments[1]).toMatchObject({ start: 2, end: 3 });
    expect(out.segments[2]).toEqual({ start: 3.5, end: 4, text: "No words" });
  });

  it("puts skipped words at their edited time", () => {
    expect(retimeSkipped([{ text: "a", at: 10, kind: "skipped" }], keep, 1)).toEqual([{ text: "a", at: 6, kind: "skipped" }]);
  });
});

describe("captions through an edit", () => {
  const words = [word(2, 2.5, "one"), word(3, 3.5, "two"), word(4.5, 5, "three"), word(5.5, 6, "four"), word(9, 9.5, "five")];

  it.each([
    ["a cue half inside a cut keeps only the words still heard", { start: 2, end: 6, text: "One two\nthree four" }, [{ start: 2, end: 4, text: "One two" }]],
    ["a cue wholly kept keeps its text", { start: 9, end: 10, text: "Five." }, [{ start: 5, end: 6, text: "Five." }]],
    ["a cue whose heard words were all cut goes", { start: 4.2, end: 7, text: "three four" }, []],
    ["a cue without words stays when at least half is kept", { start: 7, end: 9, text: "Music" }, [{ start: 4, end: 5, text: "Music" }]],
    ["a cue without words goes when most is cut", { start: 6.5, end: 8.5, text: "Music" }, []],
    ["a cue kept for less than 0.05 s goes", { start: 7.98, end: 8.02, text: "x" }, []],
  ])("%s", (_case, cue, expected) => expect(retimeCaptions([cue], keep, 1, words)).toEqual(expected));

  it("starts no cue before the end of the one before, at the speed", () => {
    const cues = [{ start: 2, end: 4.5, text: "one two" }, { start: 6, end: 10, text: "five" }];
    expect(retimeCaptions(cues, keep, 2, words)).toEqual([{ start: 1, end: 2, text: "one two" }, { start: 2, end: 3, text: "five" }]);
  });
});
