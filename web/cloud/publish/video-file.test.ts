import { describe, expect, it } from "vitest";
import { defaultBake } from "../../editing/project/create";
import { project, scene } from "../../editing/project/testing/fixtures";
import type { LibraryEntry } from "../../library/backend";
import { cardSummary, exportsOf, sizeChoice } from "./video-file";

describe("the video file's settings", () => {
  it.each([
    ["a wide frame shows the size alone", { width: 1920, height: 1080 }, 720, "720p", [1280, 720]],
    ["a tall frame adds its pixels", { width: 1080, height: 1920 }, 720, "720p (720 × 1280)", [720, 1280]],
    ["a square frame too", { width: 1080, height: 1080 }, 2160, "2160p (2160 × 2160)", [2160, 2160]],
    ["an odd shape keeps even sides", { width: 1000, height: 750 }, 480, "480p (640 × 480)", [640, 480]],
  ])("%s", (_, frame, short, label, size) => {
    const choice = sizeChoice(frame, short);
    expect([choice.label, [choice.width, choice.height]]).toEqual([label, size]);
  });

  it("sums up how questions appear in the video", () => {
    const bake = defaultBake({ width: 1920, height: 1080, fps: 30 });
    expect(cardSummary(bake)).toBe("The question shows on a card for 5 s, then the answer for 4 s");
    expect(cardSummary({ ...bake, interactions: { mode: "card", card: { question: 2_500_000 } } })).toBe("The question shows on a card for 2.5 s");
    expect(cardSummary({ ...bake, interactions: { ...bake.interactions, mode: "skip" } })).toBe("Left out of the video");
  });

  it("lists the project's own exports, newest first, without side files or a longer name's videos", () => {
    const p = project([scene("s")], { name: "Quiz" });
    const bake = defaultBake(p.settings);
    const file = (name: string, modifiedMs: number): LibraryEntry => ({ name, path: `Recordings/Video/Exported/${name}`, kind: "file", modifiedMs });
    const listed = [
      file("Quiz.mp4", 1),
      file("Quiz.mp4.captions.vtt", 5),
      file("Quiz (2).mp4", 3),
      file("quiz (3).webm", 2),
      file("Quiz night.mp4", 9),
      file("Other.mp4", 8),
      { name: "Quiz (4).mp4", path: "x", kind: "dir" } as LibraryEntry,
    ];
    expect(exportsOf(listed, bake, p).map((e) => e.name)).toEqual(["Quiz (2).mp4", "quiz (3).webm", "Quiz.mp4"]);
    // The recipe's own file name decides.
    expect(exportsOf([file("Quiz night.mp4", 1)], { ...bake, fileName: "{project} night" }, p).map((e) => e.name)).toEqual(["Quiz night.mp4"]);
  });
});
