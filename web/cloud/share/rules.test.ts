import { describe, expect, it } from "vitest";
import { safeObjectName, shareContentType, webCopyPlans } from "./rules";

describe("what may be shared and under which name", () => {
  it.each([
    ["Recordings/Video/Talk.MP4", "video/mp4"],
    ["a.m4v", "video/mp4"],
    ["a.mov", "video/quicktime"],
    ["a.webm", "video/webm"],
    ["a.mkv", "video/x-matroska"],
    ["a.m4a", "audio/mp4"],
    ["a.mp3", "audio/mpeg"],
    ["a.wav", "audio/wav"],
    ["a.png", undefined],
    ["notes.txt", undefined],
    ["mp4", undefined],
    ["a.constructor", undefined],
  ])("%s is stored as %s", (path, type) => expect(shareContentType(path)).toBe(type));

  it.each([
    ["Recordings/Video/..my talk!.mp4", "my_talk_.mp4"],
    ["Recordings/Video/!!!", "video"],
    ["Recordings/Video/-_.hidden.mov", "hidden.mov"],
    ["Recordings/Video/Über Größe.mp4", "ber_Gr_e.mp4"],
    ["Recordings/Video/a/../../b.mp4", "b.mp4"],
    ["", "video.mp4"],
  ])("%s becomes %s", (path, name) => expect(safeObjectName(path)).toBe(name));
});

describe("web copies of a video", () => {
  const plan = (width: number, height: number, fps: number | null) =>
    webCopyPlans({ width, height, fps }).map((p) => [p.side, p.width, p.height, p.fps, p.videoKbps, p.audioKbps]);

  it.each([
    ["720p at 30 fps: one 360p copy at 484 kb/s", 1280, 720, 30, [[360, 640, 360, 30, 484, 128]]],
    [
      "2160p: three copies",
      3840,
      2160,
      30,
      [
        [1080, 1920, 1080, 30, 4355, 128],
        [720, 1280, 720, 30, 1935, 128],
        [360, 640, 360, 30, 484, 128],
      ],
    ],
    [
      "1080 lines: no 1080 copy",
      1920,
      1080,
      25,
      [
        [720, 1280, 720, 25, 1613, 128],
        [360, 640, 360, 25, 403, 128],
      ],
    ],
    ["1081 lines are not enough for a 1080 copy either", 1922, 1081, 30, [[720, 1280, 720, 30, 1935, 128], [360, 640, 360, 30, 484, 128]]],
    ["a portrait video by its short side, at most 30 fps", 720, 1280, 59.94, [[360, 360, 640, 30, 484, 128]]],
    ["an unknown rate counts as 30", 1280, 720, null, [[360, 640, 360, 30, 484, 128]]],
    ["a tiny video never goes below 150 kb/s", 400, 362, 10, [[360, 398, 360, 10, 150, 128]]],
    ["odd sizes round to even ones", 1366, 767, 24, [[720, 1282, 720, 24, 1551, 128], [360, 642, 360, 24, 388, 128]]],
    ["360 lines get no copy", 640, 360, 30, []],
    ["no picture size, no copies", 0, 0, 30, []],
  ])("%s", (_name, width, height, fps, expected) => expect(plan(width, height, fps)).toEqual(expected));
});
