// The recorder layer and the capture sources in a real Chromium with its fake
// camera, microphone and screen: our recorder's chunks make one playable file,
// a crop cuts the right pixels, and the camera rules reopen or scale.
import { spawnSync } from "node:child_process";
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import { launch } from "./browser";

let browser: Browser;
let page: Page;
const module = (path: string) => "/@fs" + new URL(`../../web/recording/${path}.ts`, import.meta.url).pathname;
const ffmpeg = join(import.meta.dirname, "../../build/bin/velmora-ffmpeg");
const ffmpegBin = spawnSync(ffmpeg, ["-version"]).status === 0 ? ffmpeg : "ffmpeg";

beforeAll(async () => {
  browser = await launch(["--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream", "--autoplay-policy=no-user-gesture-required"]);
  page = await browser.newPage();
  await page.goto(`${inject("sources")}/index.html`);
  await page.evaluate(`Promise.all([
      import(${JSON.stringify(module("../library/recorder/web-recorder"))}),
      import(${JSON.stringify(module("sources/crop"))}),
      import(${JSON.stringify(module("devices/camera"))}),
    ]).then(([r, c, cam]) => { window.rec = r; window.crop = c; window.cam = cam; })`);
});
afterAll(async () => browser?.close());

function probe(bytes: number[]): string {
  const file = join(mkdtempSync(join(tmpdir(), "velmora-rec-")), "out.webm");
  writeFileSync(file, Buffer.from(bytes));
  const run = spawnSync(ffmpegBin, ["-hide_banner", "-i", file, "-f", "null", "-"], { encoding: "utf8" });
  return run.stderr;
}

describe("our recorder", () => {
  it.each([
    ["auto", "graph"],
    ["element", "worklet"],
  ])("writes in-order chunks that make one playable WebM (frames read by %s, sound by %s)", async (reader, soundReader) => {
    const result = await page.evaluate(
      `(async (reader, soundReader) => {
        const stream = await navigator.mediaDevices.getUserMedia({ video: { width: 640, height: 360, frameRate: 30 }, audio: true });
        const recorder = new window.rec.WebRecorder(stream, { mimeType: "video/webm;codecs=vp8,opus", videoBitsPerSecond: 1e6, reader, soundReader });
        const chunks = [];
        const events = [];
        recorder.addEventListener("dataavailable", (e) => { chunks.push(e.data); events.push("data"); });
        const stopped = new Promise((done) => recorder.addEventListener("stop", () => { events.push("stop"); done(); }));
        recorder.start(500);
        const state = recorder.state;
        await new Promise((r) => setTimeout(r, 3000));
        recorder.stop();
        const after = recorder.state;
        await stopped;
        stream.getTracks().forEach((t) => t.stop());
        const bytes = new Uint8Array(await new Blob(chunks).arrayBuffer());
        return { state, after, chunks: chunks.length, events: events.slice(-2), head: Array.from(bytes.slice(0, 4)), bytes: Array.from(bytes) };
      })(${JSON.stringify(reader)}, ${JSON.stringify(soundReader)})`,
    );
    const r = result as { state: string; after: string; chunks: number; events: string[]; head: number[]; bytes: number[] };
    expect(r.state).toBe("recording");
    expect(r.after).toBe("inactive");
    // A chunk every 500 ms over 3 s; a busy machine may merge a few, never all.
    expect(r.chunks).toBeGreaterThanOrEqual(3);
    expect(r.events).toEqual(["data", "stop"]);
    expect(r.head).toEqual([0x1a, 0x45, 0xdf, 0xa3]);
    const info = probe(r.bytes);
    expect(info).toMatch(/Video: vp8/);
    expect(info).toMatch(/Audio: opus/);
    const frames = Number(/frame=\s*(\d+)/.exec(info.split("frame=").length > 1 ? info.slice(info.lastIndexOf("frame=")) : "")?.[1] ?? 0);
    // 3 s at 30 frames a second; a loaded machine drops some, never most.
    expect(frames).toBeGreaterThan(30);
    expect(info).not.toMatch(/Invalid data|error while decoding/i);
  });

  it("answers which types it can write from the encoders", async () => {
    const answers = await page.evaluate(`Promise.all(["video/webm;codecs=vp8,opus", "audio/webm;codecs=opus", "video/webm;codecs=h264", "video/x-matroska"].map((t) => window.rec.WebRecorder.isTypeSupported(t)))`);
    expect(answers).toEqual([true, true, false, false]);
  });
});

describe("cropping a capture", () => {
  it("cuts {0.1, 0.1, 0.5, 0.5} of 1920×1080 to 960×540 from (192, 108), in a worker and on the page", async () => {
    const result = await page.evaluate(`(async () => {
      const canvas = document.createElement("canvas");
      canvas.width = 1920; canvas.height = 1080;
      const g = canvas.getContext("2d");
      const paint = () => {
        g.fillStyle = "#000"; g.fillRect(0, 0, 1920, 1080);
        g.fillStyle = "#f00"; g.fillRect(192, 108, 960, 540);
        g.fillStyle = "#0f0"; g.fillRect(190, 106, 2, 2);
      };
      paint();
      const timer = setInterval(paint, 30);
      const out = {};
      for (const onPage of [false, true]) {
        const source = canvas.captureStream(30).getVideoTracks()[0];
        const cropped = window.crop.cropTrack(source, { x: 0.1, y: 0.1, width: 0.5, height: 0.5 }, 30, { onPage });
        const video = document.createElement("video");
        video.muted = true;
        video.srcObject = new MediaStream([cropped.track]);
        document.body.append(video);
        await video.play();
        await new Promise((r) => setTimeout(r, 600));
        const probe = document.createElement("canvas");
        probe.width = video.videoWidth; probe.height = video.videoHeight;
        const p = probe.getContext("2d");
        p.drawImage(video, 0, 0);
        const px = (x, y) => Array.from(p.getImageData(x, y, 1, 1).data.slice(0, 3)).map((v) => (v > 128 ? 1 : 0)).join("");
        out[onPage ? "page" : "worker"] = { size: [video.videoWidth, video.videoHeight], corners: [px(1, 1), px(probe.width - 2, probe.height - 2)], background: cropped.worksInBackground };
        cropped.stop();
        video.remove();
      }
      clearInterval(timer);
      return out;
    })()`);
    expect(result).toEqual({
      worker: { size: [960, 540], corners: ["100", "100"], background: true },
      page: { size: [960, 540], corners: ["100", "100"], background: false },
    });
  });
});

describe("opening the camera", () => {
  it("records a 1920×1080 copy of a 3840×2160 camera for the 1080p preset", async () => {
    const result = await page.evaluate(`(async () => {
      // A camera that opens at 4K whatever it is asked: a painted canvas stands in for it.
      const getUserMedia = async () => {
        const canvas = document.createElement("canvas");
        canvas.width = 3840; canvas.height = 2160;
        const g = canvas.getContext("2d");
        setInterval(() => { g.fillStyle = "#" + Math.floor(Math.random() * 4096).toString(16).padStart(3, "0"); g.fillRect(0, 0, 3840, 2160); }, 33);
        return canvas.captureStream(30);
      };
      const camera = await window.cam.openCamera({ width: 1920, height: 1080, fps: 30 }, { getUserMedia });
      const video = document.createElement("video");
      video.muted = true;
      video.srcObject = camera.recorded;
      await video.play();
      await new Promise((r) => setTimeout(r, 300));
      const answer = { delivered: [camera.width, camera.height], recorded: [video.videoWidth, video.videoHeight], copy: camera.recorded !== camera.stream };
      camera.close();
      return answer;
    })()`);
    expect(result).toEqual({ delivered: [3840, 2160], recorded: [1920, 1080], copy: true });
  });

  it("reopens a camera that runs at 15 fps for a 30 fps preset with a strict rate", async () => {
    const result = await page.evaluate(`(async () => {
      const asked = [];
      const getUserMedia = (c) => {
        asked.push(c.video);
        // A camera that runs at 15 frames a second unless a minimum rate is asked.
        const canvas = document.createElement("canvas");
        canvas.width = 1280; canvas.height = 720;
        canvas.getContext("2d").fillRect(0, 0, 10, 10);
        return Promise.resolve(canvas.captureStream(c.video.frameRate && c.video.frameRate.min ? 30 : 15));
      };
      const camera = await window.cam.openCamera({ width: 1280, height: 720, fps: 30 }, { getUserMedia });
      const answer = { asked: asked.map((v) => v.frameRate), fps: camera.fps, copy: camera.recorded !== camera.stream };
      camera.close();
      return answer;
    })()`);
    expect(result).toEqual({ asked: [{ ideal: 30 }, { min: 30, ideal: 30 }], fps: 30, copy: false });
  });
});
