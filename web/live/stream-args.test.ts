import { describe, expect, it } from "vitest";
import { h264Candidates, type H264Candidate } from "../base/ffmpeg/player";
import {
  buildEncoderArgs,
  buildRelayArgs,
  describeStreamError,
  filterNumber,
  liveArgsPrefix,
  qualitySize,
  uploadEstimate,
  type StreamCameraPlan,
  type StreamInput,
} from "./stream-args";

const x264 = h264Candidates.find((c) => c.id === "x264")!;
const vaapi = h264Candidates.find((c) => c.id === "vaapi")!;

function after(args: readonly string[], flag: string): string | undefined {
  const at = args.indexOf(flag);
  return at < 0 ? undefined : args[at + 1];
}

// Everything between the prefix (and init) and -c:v: the inputs, the graph and the maps.
function middle(args: readonly string[], encoder: H264Candidate = x264): string[] {
  return args.slice(liveArgsPrefix.length + (encoder.init?.length ?? 0), args.indexOf("-c:v"));
}

const plan: StreamCameraPlan = {
  width: 1280,
  height: 720,
  screen: { x: 0, y: 0, width: 1280, height: 720 },
  camera: { x: 968, y: 460, width: 280, height: 236 },
  cameraCrop: { x: 80, y: 0, width: 1120 / 3, height: 720 },
  cameraSize: { width: 1280, height: 720 },
};

const chain = (w: number, h: number) =>
  `scale=${w}:${h}:force_original_aspect_ratio=decrease,pad=${w}:${h}:(ow-iw)/2:(oh-ih)/2,setsar=1,fps=30,format=yuv420p`;

describe("encoder argument lists", () => {
  const cases: { name: string; input: StreamInput; quality: "720p" | "1080p"; middle: string[]; shortest?: boolean }[] = [
    {
      name: "file in real time",
      input: { kind: "file", path: "/m/a b.mp4", tall: true },
      quality: "720p",
      middle: ["-re", "-i", "/m/a b.mp4", "-filter_complex", `[0:v:0]${chain(1280, 720)}[v]`, "-map", "[v]", "-map", "0:a:0?", "-af", "aresample=48000:async=1"],
    },
    {
      name: "file ahead",
      input: { kind: "file", path: "/m/a.mp4", ahead: true },
      quality: "1080p",
      middle: ["-i", "/m/a.mp4", "-filter_complex", `[0:v:0]${chain(1920, 1080)}[v]`, "-map", "[v]", "-map", "0:a:0?", "-af", "aresample=48000:async=1"],
    },
    {
      name: "stdin with sound, tall",
      input: { kind: "stdin", hasAudio: true, tall: true },
      quality: "1080p",
      middle: [
        "-probesize", "1000000", "-analyzeduration", "1000000", "-i", "pipe:0",
        "-filter_complex", `[0:v:0]${chain(1080, 1920)}[v];[0:a:0]aresample=48000:async=1[a]`, "-map", "[v]", "-map", "[a]",
      ],
    },
    {
      name: "silent screen by the socket",
      input: { kind: "screen" },
      quality: "720p",
      middle: [
        "-probesize", "1000000", "-analyzeduration", "1000000", "-listen", "1", "-f", "matroska", "-i", "{screen}",
        "-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo",
        "-filter_complex", `[0:v:0]${chain(1280, 720)}[v]`, "-map", "[v]", "-map", "1:a:0", "-shortest",
      ],
      shortest: true,
    },
    {
      name: "screen by the socket with a camera and two sounds",
      input: { kind: "screen", hasAudio: true, camera: { plan, hasAudio: true } },
      quality: "720p",
      middle: [
        "-probesize", "1000000", "-analyzeduration", "1000000", "-listen", "1", "-f", "matroska", "-i", "{screen}",
        "-probesize", "1000000", "-analyzeduration", "1000000", "-i", "pipe:0",
        "-filter_complex",
        "[0:v:0]setpts=PTS-STARTPTS,scale=1280:720,setsar=1,pad=1280:720:0:0:black[base];" +
          "[1:v:0]setpts=PTS-STARTPTS,crop=trunc(iw*0.291667/2)*2:trunc(ih*1/2)*2:iw*0.0625:ih*0,scale=280:236,setsar=1[cam];" +
          `[base][cam]overlay=968:460:eof_action=repeat,${chain(1280, 720)}[v];` +
          "[0:a:0]aresample=48000:async=1[a0];[1:a:0]aresample=48000:async=1[a1];[a0][a1]amix=inputs=2:duration=longest:normalize=0[a]",
        "-map", "[v]", "-map", "[a]",
      ],
    },
    {
      name: "screen fed through stdin with a camera: one input, no setpts, the camera's sound left out",
      input: { kind: "screen", stdinFeed: true, hasAudio: true, camera: { plan, hasAudio: true } },
      quality: "720p",
      middle: [
        "-probesize", "1000000", "-analyzeduration", "1000000", "-f", "matroska", "-i", "pipe:0",
        "-filter_complex",
        "[0:v:0]scale=1280:720,setsar=1,pad=1280:720:0:0:black[base];" +
          "[0:v:1]scale=280:236:force_original_aspect_ratio=increase,crop=280:236,setsar=1[cam];" +
          `[base][cam]overlay=968:460:eof_action=repeat,${chain(1280, 720)}[v];[0:a:0]aresample=48000:async=1[a]`,
        "-map", "[v]", "-map", "[a]",
      ],
    },
  ];
  it.each(cases)("$name", ({ input, quality, middle: expected, shortest }) => {
    const args = buildEncoderArgs(input, quality, x264);
    expect(args.slice(0, liveArgsPrefix.length)).toEqual(liveArgsPrefix);
    expect(middle(args)).toEqual(expected);
    const kbps = quality === "1080p" ? 4500 : 3000;
    expect(args.slice(args.indexOf("-c:v"))).toEqual([
      "-c:v", "libx264", ...x264.args,
      "-b:v", `${kbps}k`, "-maxrate", `${kbps}k`, "-bufsize", `${2 * kbps}k`,
      "-g", "60", "-force_key_frames", "expr:gte(t,n_forced*2)",
      "-c:a", "aac", "-b:a", "128k", "-ac", "2",
      "-f", "mpegts", "-muxdelay", "0", "-flush_packets", "1", "pipe:1",
    ]);
    expect(args.includes("-shortest")).toBe(shortest === true);
  });

  it("places the encoder's set-up before the inputs, its upload filters at the chain's end, and options by id then name", () => {
    const args = buildEncoderArgs({ kind: "stdin", hasAudio: true }, "720p", vaapi);
    expect(args.slice(liveArgsPrefix.length, liveArgsPrefix.length + 4)).toEqual(vaapi.init);
    expect(after(args, "-filter_complex")).toContain("format=yuv420p,format=nv12,hwupload[v];");
    const options = (encoder: H264Candidate) => {
      const a = buildEncoderArgs({ kind: "stdin" }, "720p", encoder);
      return a.slice(a.indexOf("-c:v") + 2, a.indexOf("-b:v"));
    };
    expect(options({ id: "mf-default", name: "h264_mf", args: ["-x"] })).toEqual(["-hw_encoding", "1", "-rate_control", "cbr", "-scenario", "live_streaming"]);
    expect(options({ id: "other", name: "h264_videotoolbox", args: ["-x"] })).toEqual(["-realtime", "1", "-allow_sw", "1", "-profile:v", "high"]);
    expect(options({ id: "other", name: "libother", args: ["-x", "1"] })).toEqual(["-x", "1"]);
  });

  it("writes filter numbers rounded to 6 decimals in their shortest form", () => {
    expect([1 / 3, 0.5, 2, 1e-7, -1e-7, 0.1 + 0.2, 12.0000004].map(filterNumber)).toEqual(["0.333333", "0.5", "2", "0", "0", "0.3", "12"]);
  });

  it("gives the quality's size, swapped when tall", () => {
    expect(qualitySize("1080p", true)).toEqual({ width: 1080, height: 1920 });
    expect(qualitySize("720p", false)).toEqual({ width: 1280, height: 720 });
  });
});

describe("relay argument lists", () => {
  it.each([
    { server: " rtmp://a.example/live// ", key: " abc ", url: "rtmp://a.example/live/abc", tls: false },
    { server: "RTMPS://b.example:443/app/", key: "k", url: "RTMPS://b.example:443/app/k", tls: true },
    { server: " rtmp://c.example/live/ ", key: "  ", url: "rtmp://c.example/live/", tls: false },
  ])("$server with key '$key'", ({ server, key, url, tls }) => {
    expect(buildRelayArgs({ server, key })).toEqual([
      ...liveArgsPrefix,
      "-probesize", "5000000", "-analyzeduration", "2100000", "-f", "mpegts", "-i", "pipe:0",
      "-map", "0", "-c", "copy", "-f", "flv", "-flvflags", "no_duration_filesize", "-rw_timeout", "15000000",
      ...(tls ? ["-tls_verify", "1"] : []),
      url,
    ]);
  });

  it("estimates the upload, rounded up to a tenth", () => {
    expect(uploadEstimate("1080p", 2)).toBe(13.9);
    expect(uploadEstimate("720p", 1)).toBe(4.7);
  });
});

describe("stream error sentences", () => {
  const yt = { name: "", presetName: "YouTube", key: "abcd-1234", server: "rtmp://127.0.0.1:18930/live" };
  const named = { name: "Sunday service", presetName: "Custom", key: "", server: "rtmp://x/live" };
  it.each([
    ["[tcp @ 0x1] Failed to resolve hostname a.b: Name or service not known", yt, "Couldn't find YouTube's server. Check the internet connection and the server URL."],
    ["Connection refused", named, "Sunday service's server refused the connection. Check the server URL."],
    ["[tls] Unable to negotiate TLS with certificate", yt, "Couldn't verify the security certificate of YouTube's server, so nothing was sent."],
    ["Operation TIMED OUT", yt, "The connection to YouTube timed out."],
    ["[flv] Error opening output rtmp://x/abcd-1234", yt, "YouTube didn't accept the stream. Check the stream key, and the checklist for YouTube."],
    ["rtmp://127.0.0.1:18930/live/abcd-1234: Input/output error", yt, "YouTube didn't accept the stream. Check the stream key, and the checklist for YouTube."],
    ["av_interleaved_write_frame(): Broken pipe\nError writing trailer of rtmp://127.0.0.1:18930/live/abcd-1234: Broken pipe", yt, "The connection to YouTube dropped."],
    ["\n  [flv @ 0x55]   Something odd with abcd-1234\nsecond line", yt, "YouTube: Something odd with •••"],
    ["", named, "The stream to Sunday service stopped."],
    ["  \n ", yt, "The stream to YouTube stopped."],
  ])("%s", (text, destination, sentence) => {
    expect(describeStreamError(text, destination)).toBe(sentence);
  });
});
