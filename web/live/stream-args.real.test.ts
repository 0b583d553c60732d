// Each kind of encoder argument list run by the real sidecar for 3 seconds, its inputs replaced by
// test sources of the same layout, and relayed by the relay argument list to a local nginx: the
// recording must decode with the quality's size.
import { spawn, execFileSync } from "node:child_process";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { RtmpServer } from "../../tests/servers/rtmp-server";
import { h264Candidates } from "../base/ffmpeg/player";
import { sidecarPath } from "../base/ffmpeg/testing/node-shell";
import { buildEncoderArgs, buildRelayArgs, type StreamCameraPlan, type StreamInput } from "./stream-args";

const x264 = { ...h264Candidates.find((c) => c.id === "x264")!, args: ["-preset", "ultrafast", "-pix_fmt", "yuv420p"] };
let server: RtmpServer;
beforeAll(async () => {
  server = await RtmpServer.start();
});
afterAll(() => server?.stop());

const plan: StreamCameraPlan = {
  width: 1280,
  height: 720,
  screen: { x: 0, y: 0, width: 1280, height: 720 },
  camera: { x: 968, y: 460, width: 280, height: 236 },
  cameraCrop: { x: 40, y: 0, width: 560 / 3, height: 360 },
  cameraSize: { width: 640, height: 360 },
};

const picture = (size: string) => `testsrc=size=${size}:rate=30:duration=3`;
const tone = "sine=frequency=440:duration=3";

// Test sources in place of the list's inputs: input 0 (and 1) with the streams the list expects.
function withTestInputs(args: string[], inputs: string[][]): string[] {
  const first = args.findIndex((a) => a === "-probesize" || a === "-re" || a === "-i");
  const silence = args.indexOf("lavfi");
  const end = silence > 0 ? silence - 1 : args.indexOf("-filter_complex");
  return [...args.slice(0, first), ...inputs.flat(), ...args.slice(end)];
}
const lavfi = (graph: string) => ["-f", "lavfi", "-i", graph];

const cases: { name: string; input: StreamInput; inputs: string[][]; size: [number, number] }[] = [
  { name: "file", input: { kind: "file", path: "x" }, inputs: [lavfi(`${picture("640x480")}[out0];${tone}[out1]`)], size: [1280, 720] },
  { name: "stdin, tall, silent", input: { kind: "stdin", tall: true }, inputs: [lavfi(picture("640x360"))], size: [720, 1280] },
  {
    name: "screen with a camera and two sounds",
    input: { kind: "screen", hasAudio: true, camera: { plan, hasAudio: true } },
    inputs: [lavfi(`${picture("1920x1080")}[out0];${tone}[out1]`), lavfi(`${picture("640x360")}[out0];${tone}[out1]`)],
    size: [1280, 720],
  },
  {
    name: "silent screen with a silent camera",
    input: { kind: "screen", camera: { plan, hasAudio: false } },
    inputs: [lavfi(picture("1920x1080")), lavfi(picture("640x360"))],
    size: [1280, 720],
  },
  {
    name: "screen fed through stdin with a camera",
    input: { kind: "screen", stdinFeed: true, hasAudio: true, camera: { plan, hasAudio: false } },
    inputs: [lavfi(`${picture("1920x1080")}[out0];${picture("640x360")}[out1];${tone}[out2]`)],
    size: [1280, 720],
  },
];

describe("argument lists in the real sidecar", () => {
  it.each(cases)("$name", async ({ name, input, inputs, size }) => {
    const id = name.replace(/\W+/g, "-");
    const encoderArgs = withTestInputs(buildEncoderArgs(input, "720p", x264), inputs);
    const encoder = spawn(sidecarPath, encoderArgs, { stdio: ["ignore", "pipe", "pipe"] });
    const relay = spawn(sidecarPath, buildRelayArgs({ server: `rtmp://127.0.0.1:${server.port}/live/`, key: id }), {
      stdio: ["pipe", "ignore", "pipe"],
    });
    let errors = "";
    encoder.stderr.on("data", (b: Buffer) => (errors += b.toString().split("\n").filter((l) => l && !l.includes("=")).join("\n")));
    encoder.stdout.pipe(relay.stdin);
    const [code] = await Promise.all([
      new Promise<number | null>((r) => encoder.on("close", r)),
      new Promise<number | null>((r) => relay.on("close", r)),
    ]);
    expect(code, errors).toBe(0);
    const probe = execFileSync("ffprobe", ["-v", "error", "-show_entries", "stream=codec_name,width,height", "-of", "csv=p=0", server.recording(id)]).toString();
    expect(probe.trim().split("\n").sort()).toEqual(["aac", `h264,${size[0]},${size[1]}`]);
  });
});
