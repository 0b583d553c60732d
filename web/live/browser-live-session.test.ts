import { describe, expect, it } from "vitest";
import { browserRecorderOptions } from "./browser-live-session";

const kit = (types: string[]) => ({ isTypeSupported: (type: string) => types.includes(type) });

describe("browser recorder options", () => {
  it("take the first H.264 type, then the others, and say which input the service gets", () => {
    const cases: Array<[string, string[], boolean, { mimeType: string; input: string } | null]> = [
      ["H.264 in WebM first", ["video/webm", "video/mp4;codecs=avc1", "video/webm;codecs=avc1,opus"], true, { mimeType: "video/webm;codecs=avc1,opus", input: "web-h264" }],
      ["H.264 whose recorder ignores key frames", ["video/mp4;codecs=avc1"], false, { mimeType: "video/mp4;codecs=avc1", input: "web" }],
      ["VP8 only", ["video/webm;codecs=vp9,opus", "video/webm;codecs=vp8,opus"], true, { mimeType: "video/webm;codecs=vp8,opus", input: "web" }],
      ["nothing to record", ["audio/ogg"], true, null],
    ];
    for (const [what, types, keyFrames, want] of cases) {
      const got = browserRecorderOptions(kit(types), "720p", () => keyFrames);
      expect(got && { mimeType: got.mimeType, input: got.input }, what).toEqual(want);
    }
    expect(browserRecorderOptions(null, "720p")).toBeNull();
    expect(browserRecorderOptions(kit(["video/webm"]), "1080p", () => false)).toMatchObject({
      videoBitsPerSecond: 4_500_000,
      audioBitsPerSecond: 128_000,
      videoKeyFrameIntervalDuration: 2000,
      timeslice: 2000,
    });
  });
});
