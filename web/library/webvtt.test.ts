import { describe, expect, it } from "vitest";
import { formatCueTime, parseCueTime, parseWebVtt, toSrt, toWebVtt, vttToSrt } from "./webvtt";

describe("WebVTT", () => {
  it("writes cues with escaped text, leaving out empty ones", () => {
    const text = toWebVtt([
      { start: 0, end: 1.2345, text: " Fish & <chips> " },
      { start: 2, end: 3, text: "\n  \n" },
      { start: 3661.5, end: -1, text: "one\n\n\ntwo" },
    ]);
    expect(text).toBe("WEBVTT\n\n00:00:00.000 --> 00:00:01.235\nFish &amp; &lt;chips&gt;\n\n01:01:01.500 --> 00:00:00.000\none\ntwo\n");
    expect(toWebVtt([])).toBe("WEBVTT\n\n");
  });

  it("reads back what it writes, and the usual variations", () => {
    const cues = [
      { start: 1.5, end: 2.25, text: "a < b & c" },
      { start: 3600, end: 3601, text: "line one\nline two" },
    ];
    expect(parseWebVtt(toWebVtt(cues))).toEqual(cues);
    const other = "WEBVTT\r\n\r\nNOTE nothing here\r\n\r\nid-1\r\n00:01,500 --> 00:02,000 align:start\r\n<v Ann>Hi&nbsp;there</v>\r\n\r\n\r\nbad --> times\r\nskip";
    expect(parseWebVtt(other)).toEqual([{ start: 1.5, end: 2, text: "Hi\u00a0there" }]);
  });
});

describe("SRT", () => {
  it("numbers cues from 1 with comma milliseconds, and converts WebVTT", () => {
    const cues = [
      { start: 0.5, end: 1.5, text: "One" },
      { start: 2, end: 2, text: "  " },
      { start: 2, end: 3.25, text: "Tom & Jerry <3" },
      { start: 3723.004, end: 3724, text: "three\nlines" },
    ];
    const srt = "1\n00:00:00,500 --> 00:00:01,500\nOne\n\n2\n00:00:02,000 --> 00:00:03,250\nTom & Jerry <3\n\n3\n01:02:03,004 --> 01:02:04,000\nthree\nlines\n";
    expect(toSrt(cues)).toBe(srt);
    expect(vttToSrt(toWebVtt(cues))).toBe(srt);
  });

  it("reads the times both formats write, and only those", () => {
    const cases: [string, number | undefined][] = [
      ["00:01:02.500", 62.5],
      [" 1:02.500 ", 62.5],
      ["101:00:00,001", 363600.001],
      ["1:2.500", undefined],
      ["00:01:02.5", undefined],
      ["00:01:02", undefined],
      ["-00:01:02.500", undefined],
    ];
    for (const [text, seconds] of cases) expect(parseCueTime(text), text).toBe(seconds);
    expect(formatCueTime(-3)).toBe("00:00:00.000");
    expect(formatCueTime(360000.0004, ",")).toBe("100:00:00,000");
  });
});
