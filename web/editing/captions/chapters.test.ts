import { describe, expect, it } from "vitest";
import { chapterDescription, chapterLines } from "./chapter-lines";
import { addChapterAt, currentChapter, moveChapter } from "./chapter-edits";

const s = (seconds: number) => seconds * 1e6;
const ch = (...marks: [number, string][]) => marks.map(([at, title]) => ({ at: s(at), title }));

describe("the chapter lines of a description", () => {
  it.each([
    ["the first chapter moved to 0:00", ch([5, "Start"], [30, "Middle"], [60, "End"]), 120, { lines: ["0:00 Start", "0:30 Middle", "1:00 End"] }],
    ["a first chapter at 0:12 gets an introduction", ch([12, "Start"], [30, "Middle"]), 120, { lines: ["0:00 Introduction", "0:12 Start", "0:30 Middle"] }],
    ["hours from one hour on, titles cleaned", ch([0, "  <b>Open</b>   house "], [3600, "Late"], [3725, "<>"]), 4000, { lines: ["0:00 bOpen/b house", "1:00:00 Late", "1:02:05 Chapter"] }],
    ["none", [], 120, { problem: "the video has none." }],
    ["two", ch([0, "A"], [30, "B"]), 120, { problem: "YouTube needs at least 3, and this video has 2." }],
    ["one shorter than 10 s", ch([0, "A"], [30, "Quick"], [35, "C"]), 120, { problem: 'YouTube needs each to be 10 seconds or longer, and "Quick" is shorter.' }],
    ["the last one too near the end", ch([0, "A"], [30, "B"], [115, "Tail"]), 120, { problem: 'YouTube needs each to be 10 seconds or longer, and "Tail" is shorter.' }],
  ])("%s", (_case, chapters, seconds, expected) => expect(chapterLines(chapters, s(seconds))).toEqual(expected));

  it("gives a description with the lines, or the title and a note", () => {
    expect(chapterDescription({ title: " My  talk ", chapters: ch([0, "A"], [30, "B"], [60, "C"]), duration: s(90) })).toEqual({
      text: "My talk\n\n0:00 A\n0:30 B\n1:00 C",
      note: null,
    });
    expect(chapterDescription({ title: "My talk", chapters: ch([0, "A"], [30, "B"]), duration: s(90) })).toEqual({
      text: "My talk",
      note: "No chapters: YouTube needs at least 3, and this video has 2.",
    });
  });
});

describe("chapters in the editor", () => {
  const list = ch([0, "A"], [30, "B"]);
  it.each([
    [-1, -1],
    [0, 0],
    [29.9, 0],
    [30, 1],
    [500, 1],
  ])("at %s s the current chapter is %s", (time, index) => expect(currentChapter(time === -1 ? [] : list, time)).toBe(index));

  it("adds a chapter at the playhead in order, named by the count, in whole microseconds", () => {
    expect(addChapterAt(list, 12.3456789)).toEqual({ chapters: [list[0], { at: 12_345_679, title: "Chapter 3" }, list[1]], index: 1 });
    expect(addChapterAt([], 0)).toEqual({ chapters: [{ at: 0, title: "Chapter 1" }], index: 0 });
  });

  it("moves a chapter to the playhead and sorts again", () => {
    expect(moveChapter(list, 0, 45)).toEqual([list[1], { at: s(45), title: "A" }]);
  });
});
