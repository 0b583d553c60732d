// Library media in the real program: a video made by the bundled FFmpeg is
// served with ranges by the asset scheme, and is played and sought in a media
// element at the asset address the page API gives (the program's loopback
// server), with the query that keeps caches from serving an older file.
import { spawnSync } from "node:child_process";
import { mkdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { App, pageUntil, until, velmoraBin } from "./driver";

let app: App;
let clip: string;
beforeAll(async () => {
  app = await App.start();
  await until("main", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }));
  clip = join(app.home, "data/com.nordquill.velmora/library/Recordings/Video/Clip #1.mp4");
  mkdirSync(dirname(clip), { recursive: true });
  const made = spawnSync(join(dirname(velmoraBin), "velmora-ffmpeg"), [
    "-hide_banner", "-v", "error", "-y",
    "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25",
    "-f", "lavfi", "-i", "sine=frequency=440",
    "-t", "8", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "25", "-c:a", "aac", "-shortest",
    clip,
  ]);
  expect(made.status, made.stderr?.toString()).toBe(0);
});
afterAll(async () => app?.stop());

describe("library media", () => {
  it("come from the asset scheme in ranges: 206 with the bytes asked for, 416 past the end", async () => {
    const result = await app.run<{ status: number; bytes: number[]; beyond: number; whole: number }>(
      `
      const url = "asset://localhost/" + encodeURIComponent(args[0]) + "?v=1";
      const part = await fetch(url, { headers: { Range: "bytes=100-199" } });
      const bytes = Array.from(new Uint8Array(await part.arrayBuffer()));
      const beyond = await fetch(url, { headers: { Range: "bytes=99999999-" } });
      const whole = (await (await fetch(url)).arrayBuffer()).byteLength;
      return { status: part.status, bytes, beyond: beyond.status, whole };`,
      clip,
    );
    const file = readFileSync(clip);
    expect(result).toMatchObject({ status: 206, beyond: 416, whole: file.length });
    expect(result.bytes).toEqual([...file.subarray(100, 200)]);
  });

  // The webview's media player plays only web addresses, so the file address that the page
  // API gives for the asset protocol points at the program's loopback server.
  it("play and seek in a media element", async () => {
    const result = await app.run<{ duration: number; seekedTo: number; playedTo: number }>(
      `
      ${pageUntil}
      const url = window.__VELMORA_ASSET_BASE__ + encodeURIComponent(args[0]) + "?v=1";
      const video = document.createElement("video");
      video.muted = true;
      video.preload = "auto";
      document.body.appendChild(video);
      const event = (name) => new Promise((resolve, reject) => {
        video.addEventListener(name, resolve, { once: true });
        video.addEventListener("error", () => reject(new Error("media error " + (video.error && video.error.code))), { once: true });
      });
      try {
        const loaded = event("loadedmetadata");
        video.src = url;
        await loaded;
        const duration = video.duration;
        const seeked = event("seeked");
        video.currentTime = 6;
        await seeked;
        const seekedTo = video.currentTime;
        await video.play();
        await pageUntil("playing on from the seek", () => video.currentTime > seekedTo + 0.2, 5000).catch(() => undefined);
        return { duration, seekedTo, playedTo: video.currentTime };
      } finally {
        video.remove();
      }`,
      clip,
      "Recordings/Video/Clip #1.mp4",
    );
    expect(result.duration).toBeCloseTo(8, 0);
    expect(result.seekedTo).toBeCloseTo(6, 0);
    expect(result.playedTo).toBeGreaterThan(result.seekedTo);
  });
});
