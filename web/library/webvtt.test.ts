import { describe, expect, it } from "vitest";
import { parseWebVtt, toWebVtt } from "./webvtt";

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
