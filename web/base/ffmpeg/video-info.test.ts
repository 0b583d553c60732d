import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { parseVideoInfo, probeVideo } from "./video-info";
import { ffmpegDirect, makeClip, scratchFolder } from "./testing/media";
import { installNodeShell, type NodeShell } from "./testing/node-shell";

const hd = "  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(tv, bt709, progressive), 1920x1080 [SAR 1:1 DAR 16:9], 7998 kb/s, 30 fps, 30 tbr, 15360 tbn (default)";
const sound = "  Stream #0:1[0x2](und): Audio: aac (LC) (mp4a / 0x6134706D), 48000 Hz, stereo, fltp, 192 kb/s (default)";

describe("parseVideoInfo", () => {
  it.each([
    ["a plain stream line", [hd], { width: 1920, height: 1080, fps: 30 }],
    ["a display matrix turned by -90 degrees", [hd, "    Side data:", "      displaymatrix: rotation of -90.00 degrees"], { width: 1080, height: 1920, fps: 30 }],
    ["a rotate tag of 270", [hd, "    Metadata:", "      rotate          : 270"], { width: 1080, height: 1920, fps: 30 }],
    ["a turn that rounds to 90", [hd, "      displaymatrix: Rotation Of 89.6 degrees"], { width: 1080, height: 1920, fps: 30 }],
    ["a turn by 180", [hd, "      displaymatrix: rotation of 180.00 degrees"], { width: 1920, height: 1080, fps: 30 }],
    ["a rotation that belongs to the next stream", [hd, sound, "      displaymatrix: rotation of 90.00 degrees"], { width: 1920, height: 1080, fps: 30 }],
    ["a rotation after the output header", [hd, "Output #0, mp4, to 'x.mp4':", "  rotate: 90"], { width: 1920, height: 1080, fps: 30 }],
    [
      "tbr without fps",
      ["  Stream #0:0: Video: vp9 (Profile 0), yuv420p(tv), 1280x720, SAR 1:1 DAR 16:9, 29.97 tbr, 1k tbn (default)"],
      { width: 1280, height: 720, fps: 29.97 },
    ],
    ["neither fps nor tbr", ["  Stream #0:0: Video: png, rgba(pc), 64x48"], { width: 64, height: 48, fps: null }],
    ["a video stream after the sound", ["Input #0, matroska,webm, from 'x.webm':", sound, "  Stream #0:1: Video: rawvideo (I420 / 0x30323449), yuv420p, 96x64, 25 fps, 25 tbr"], { width: 96, height: 64, fps: 25 }],
  ])("reads %s", (_, lines, info) => {
    expect(parseVideoInfo(lines.join("\n"))).toEqual(info);
  });

  it.each([
    ["no video stream", [sound]],
    ["a video stream without a size", ["  Stream #0:0: Video: none, 1 tbr"]],
    ["sizes with too many digits", ["  Stream #0:0: Video: rawvideo, 123456x7"]],
    ["Video: outside a stream line", ["  Metadata: Video: 1920x1080"]],
  ])("gives nothing for %s", (_, lines) => {
    expect(parseVideoInfo(lines.join("\n"))).toBeUndefined();
  });
});

describe("probeVideo with the real FFmpeg", () => {
  let shell: NodeShell;
  let scratch: ReturnType<typeof scratchFolder>;
  beforeAll(() => {
    shell = installNodeShell();
    scratch = scratchFolder();
  });
  afterAll(() => {
    shell.uninstall();
    scratch.remove();
  });

  it("reads size and rate, turned as displayed, and nothing where there is no picture", async () => {
    const plain = await makeClip(`${scratch.path}/plain.mp4`, { seconds: 0.5, size: "320x240", rate: 25, sound: true });
    const turned = `${scratch.path}/turned.mp4`;
    await ffmpegDirect(["-y", "-i", plain, "-c", "copy", "-metadata:s:v", "rotate=90", turned]);
    const tone = await makeClip(`${scratch.path}/tone.wav`, { seconds: 0.5 });
    expect(await probeVideo(plain)).toEqual({ width: 320, height: 240, fps: 25 });
    expect(await probeVideo(turned)).toEqual({ width: 240, height: 320, fps: 25 });
    expect(await probeVideo(tone)).toBeUndefined();
    expect(await probeVideo(`${scratch.path}/missing.mp4`)).toBeUndefined();
  });
});
