/// <reference types="node" />
// @vitest-environment happy-dom
// The combine argument list, and combining generated takes with the real
// sidecar into real folders: the picture's layout, the sound, failing encoders
// and a cancel.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync } from "node:fs";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { sidecarChildren } from "../../base/ffmpeg/testing/node-shell";
import { h264Candidates } from "../../base/ffmpeg/player";
import { installHost, type PageHost } from "../../editing/recording/testing/page-host";
import { combineArgs, describedLength, describesSound } from "./combine-args";
import { arrangeTake, type TakeArrangement } from "./take-layouts";
import { makeTakeMedia } from "./testing/take-media";

const x264 = h264Candidates.find((c) => c.id === "x264")!;
const vaapi = h264Candidates.find((c) => c.id === "vaapi")!;
const cornerBr = arrangeTake("corner-br", "medium", { width: 2560, height: 1440 }, { width: 1280, height: 720 });

describe("combineArgs", () => {
  const graphOf = (args: string[]) => args[args.indexOf("-filter_complex") + 1]!;
  const base = { screen: "/s.mp4", camera: "/c.webm", output: "/out.mp4", arrangement: cornerBr, encoder: x264 };

  it("is the whole list for two sounds", () => {
    expect(combineArgs({ ...base, screenHasSound: true, cameraHasSound: true, lengthSecs: 61.0456 })).toEqual([
      "-hide_banner", "-y", "-i", "/s.mp4", "-i", "/c.webm", "-filter_complex",
      "[0:v]setpts=PTS-STARTPTS,scale=1920:1080,setsar=1,pad=1920:1080:0:0:black,fps=30[base];" +
        "[1:v]setpts=PTS-STARTPTS,crop=trunc(iw*1/2)*2:trunc(ih*1/2)*2:iw*0:ih*0,scale=576:324,setsar=1,fps=30[cam];" +
        "[base][cam]overlay=1312:724:eof_action=repeat,format=yuv420p[v];" +
        "[0:a]asetpts=PTS-STARTPTS[a0];[1:a]asetpts=PTS-STARTPTS[a1];[a0][a1]amix=inputs=2:duration=longest:normalize=0,apad[a]",
      "-map", "[v]", "-map", "[a]", "-c:a", "aac", "-b:a", "192k",
      "-c:v", "libx264", "-preset", "veryfast", "-profile:v", "high", "-pix_fmt", "yuv420p", "-g", "60", "-force_key_frames", "expr:gte(t,n_forced*2)",
      "-b:v", "8M", "-shortest", "-t", "61.046", "-movflags", "+faststart", "/out.mp4",
    ]);
  });

  it("maps the sound there is, adds the encoder's upload and start, and writes crops with six decimals", () => {
    const side = arrangeTake("side-right", "medium", { width: 1920, height: 1080 }, { width: 640, height: 480 });
    const cases: [string, Parameters<typeof combineArgs>[0], (args: string[]) => void][] = [
      ["only the screen", { ...base, screenHasSound: true, cameraHasSound: false }, (args) => {
        expect(graphOf(args).endsWith(";[0:a]asetpts=PTS-STARTPTS[a0];[a0]apad[a]")).toBe(true);
        expect(args.join(" ")).toContain("-map [a] -c:a aac");
      }],
      ["only the camera", { ...base, screenHasSound: false, cameraHasSound: true }, (args) => {
        expect(graphOf(args).endsWith("[v];[1:a]asetpts=PTS-STARTPTS[a0];[a0]apad[a]")).toBe(true);
      }],
      ["no sound", { ...base, screenHasSound: false, cameraHasSound: false, lengthSecs: 5 }, (args) => {
        expect(args).not.toContain("-t");
        expect(graphOf(args).endsWith("format=yuv420p[v]")).toBe(true);
        expect(args).not.toContain("[a]");
        expect(args).not.toContain("-c:a");
      }],
      ["an upload suffix", { ...base, encoder: vaapi, screenHasSound: false, cameraHasSound: false }, (args) => {
        expect(args.slice(0, 7)).toEqual(["-hide_banner", "-y", "-init_hw_device", "vaapi=gpu", "-filter_hw_device", "gpu", "-i"]);
        expect(graphOf(args)).toContain("overlay=1312:724:eof_action=repeat,format=yuv420p,format=nv12,hwupload[v]");
      }],
      ["a cropped camera", { ...base, arrangement: side, screenHasSound: false, cameraHasSound: false }, (args) => {
        // A 640 × 1080 box over a 4:3 picture: 4/9 of its width, from 5/18.
        expect(graphOf(args)).toContain("crop=trunc(iw*0.444444/2)*2:trunc(ih*1/2)*2:iw*0.277778:ih*0,scale=640:1080");
      }],
    ];
    for (const [, inputs, check] of cases) check(combineArgs(inputs));
  });
});

describe("an input's description", () => {
  it("tells sound by its stream line and the length by its duration line", () => {
    const cases: [string, boolean, number | undefined][] = [
      ["  Duration: 00:01:02.50, start: 0.000000\n  Stream #0:1[0x2](und): Audio: aac (LC), 48000 Hz", true, 62.5],
      ["  Duration: 01:00:00.00, start: 0\n  Stream #1:0(eng): Audio: opus, 48000 Hz, mono", true, 3600],
      ["  Duration: N/A, start: 0\n  Stream #0:0: Video: vp8, yuv420p, 1280x720", false, undefined],
      ["  Metadata:\n    title: Audio: notes\n  Stream #0:0: Video: h264", false, undefined],
      ["Stream #0: Audio: aac", false, undefined],
    ];
    for (const [text, sound, length] of cases) expect([describesSound(text), describedLength(text)], text).toEqual([sound, length]);
  });
});

describe("combineTake with the sidecar", () => {
  let host: PageHost;
  let page: typeof import("./combine-take");
  const folder = "Recordings/Video";
  const abs = (path: string) => host.files.abs(path);
  const probe = (path: string) =>
    (JSON.parse(execFileSync("ffprobe", ["-v", "error", "-show_entries", "stream=codec_type,codec_name,width,height", "-of", "json", abs(path)]).toString()) as {
      streams: { codec_type: string; codec_name: string; width?: number; height?: number }[];
    }).streams;
  /** The RGB of one pixel of the frame at one second. */
  const pixel = (path: string, x: number, y: number) =>
    [...execFileSync("ffmpeg", ["-v", "error", "-ss", "1", "-i", abs(path), "-frames:v", "1", "-vf", `crop=2:2:${x}:${y}`, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"])].slice(0, 3);
  const leftovers = () => readdirSync(abs(folder)).filter((name) => !name.startsWith("take-"));

  beforeAll(async () => {
    host = installHost();
    mkdirSync(abs(folder), { recursive: true });
    await Promise.all([
      makeTakeMedia(abs(`${folder}/take-screen.mp4`), abs(`${folder}/take-camera.webm`), { seconds: 3 }),
      makeTakeMedia(abs(`${folder}/take-quiet-screen.mp4`), abs(`${folder}/take-quiet-camera.webm`), { seconds: 2, screenSound: false, cameraSound: false }),
      makeTakeMedia(abs(`${folder}/take-long-screen.mp4`), abs(`${folder}/take-long-camera.webm`), { seconds: 12 }),
    ]);
    vi.resetModules();
    page = await import("./combine-take");
  }, 300_000);
  afterAll(() => host?.uninstall());

  it("lays out the camera over the screen in one H.264 video with AAC, under a free name", async () => {
    const progress: number[] = [];
    const made = await page.combineTake(`${folder}/take-screen.mp4`, `${folder}/take-camera.webm`, cornerBr, folder, "Demo", {
      durationSecs: 3,
      onProgress: (f) => f !== undefined && progress.push(f),
    });
    expect(made).toBe(`${folder}/Demo.mp4`);
    const streams = probe(made);
    expect(streams.map((s) => [s.codec_type, s.codec_name, s.width, s.height])).toEqual([
      ["video", "h264", 1920, 1080],
      ["audio", "aac", undefined, undefined],
    ]);
    const [r, g, b] = pixel(made, 1312 + 4, 724 + 4);
    expect(r! > 200 && g! < 60 && b! < 60, `camera pixel ${r},${g},${b}`).toBe(true);
    const [gr, gg, gb] = pixel(made, 1312 - 8, 724 - 8);
    expect(Math.abs(gr! - gg!) < 12 && Math.abs(gg! - gb!) < 12 && gr! > 90 && gr! < 160, `screen pixel ${gr},${gg},${gb}`).toBe(true);
    expect(progress.at(-1)).toBe(1);
    // The name is taken: the next one is numbered.
    expect(await page.combineTake(`${folder}/take-quiet-screen.mp4`, `${folder}/take-quiet-camera.webm`, cornerBr, folder, "Demo")).toBe(`${folder}/Demo (2).mp4`);
    expect(probe(`${folder}/Demo (2).mp4`).map((s) => s.codec_type)).toEqual(["video"]);
    expect(localStorage.getItem("recordings.pending")).toBeNull();
  }, 240_000);

  it("tries every encoder and, when all fail, leaves no file and tells FFmpeg's last lines", async () => {
    // A crop larger than the camera's picture fails in FFmpeg, whatever the encoder.
    const odd: TakeArrangement = { ...cornerBr, cameraCrop: { x: 0, y: 0, width: 2, height: 1 } };
    const before = leftovers();
    const failed = page.combineTake(`${folder}/take-quiet-screen.mp4`, `${folder}/take-quiet-camera.webm`, odd, folder, "Odd");
    const error = await failed.then(() => null, (e: unknown) => e as Error);
    expect(error?.message.split("\n").length).toBe(3);
    expect(error?.message).toMatch(/crop|Invalid|Error/i);
    expect(leftovers()).toEqual(before);
    expect(localStorage.getItem("recordings.pending")).toBeNull();
  }, 240_000);

  it("a cancel mid-run leaves nothing and no sidecar", async () => {
    const before = leftovers();
    const stop = new AbortController();
    const combining = page.combineTake(`${folder}/take-long-screen.mp4`, `${folder}/take-long-camera.webm`, cornerBr, folder, "Long", {
      durationSecs: 12,
      signal: stop.signal,
      onProgress: (f) => (f ?? 0) > 0.1 && stop.abort(),
    });
    await expect(combining).rejects.toMatchObject({ name: "AbortError" });
    expect(leftovers()).toEqual(before);
    expect(existsSync(abs(`${folder}/Long.mp4`))).toBe(false);
    expect(sidecarChildren()).toEqual([]);
    expect(localStorage.getItem("recordings.pending")).toBeNull();
  }, 240_000);
});
