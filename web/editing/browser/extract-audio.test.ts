/// <reference types="node" />
// Extracting a video's sound on the desktop with the real sidecar into real
// folders: copied when a container takes the stream, into the audio section's
// matching folder at a free name; a video without sound refused; nothing
// visible while it runs or after it is stopped.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { makeClip } from "../../base/ffmpeg/testing/media";
import { installHost, type PageHost } from "../recording/testing/page-host";

let host: PageHost;
let page: typeof import("./extract-audio");
const abs = (path: string) => host.files.abs(path);
const codecOf = (path: string) => execFileSync("ffprobe", ["-v", "error", "-select_streams", "a:0", "-show_entries", "stream=codec_name", "-of", "csv=p=0", abs(path)]).toString().trim();

beforeAll(async () => {
  host = installHost();
  mkdirSync(abs("Recordings/Video/Talks"), { recursive: true });
  await makeClip(abs("Recordings/Video/Talks/opus.webm"), { seconds: 2, size: "160x90", sound: true, extra: ["-c:v", "libvpx", "-c:a", "libopus"] });
  await makeClip(abs("Recordings/Video/Talks/aac.mp4"), { seconds: 2, size: "160x90", sound: true, extra: ["-c:a", "aac"] });
  await makeClip(abs("Recordings/Video/silent.mp4"), { seconds: 1, size: "160x90" });
  await makeClip(abs("Recordings/Video/long.mp4"), { seconds: 120, size: "160x90", sound: true, extra: ["-c:a", "pcm_s16le", "-f", "mov"] });
  vi.resetModules();
  page = await import("./extract-audio");
}, 120_000);
afterAll(() => host?.uninstall());

describe("extracting the sound of a video", () => {
  it.each([
    ["Recordings/Video/Talks/opus.webm", undefined, "Recordings/Audio/Talks/opus Audio.ogg", "opus", ["-c:a", "copy", "-f", "ogg"]],
    ["Recordings/Video/Talks/aac.mp4", undefined, "Recordings/Audio/Talks/aac Audio.m4a", "aac", ["-c:a", "copy", "-f", "mp4"]],
    ["Recordings/Video/Talks/opus.webm", "Interview", "Recordings/Audio/Talks/Interview.ogg", "opus", ["-c:a", "copy"]],
    ["Recordings/Video/Talks/opus.webm", undefined, "Recordings/Audio/Talks/opus Audio (2).ogg", "opus", ["-c:a", "copy"]],
  ])("saves the sound of %s (name %s) as %s by copy", async (video, name, saved, codec, args) => {
    const before = host.shell.spawned.length;
    expect(await page.extractAudio(video, name ? { name } : {})).toBe(saved);
    expect(codecOf(saved)).toBe(codec);
    expect(host.shell.spawned.slice(before).at(-1)!.join(" ")).toContain(args.join(" "));
    // Only finished files are left in the folder.
    expect(readdirSync(abs("Recordings/Audio/Talks")).filter((file) => file.startsWith("."))).toEqual([]);
  });

  it("refuses a video without sound", async () => {
    await expect(page.extractAudio("Recordings/Video/silent.mp4")).rejects.toThrow("This video has no sound.");
    expect(existsSync(abs("Recordings/Audio/silent Audio.m4a"))).toBe(false);
  });

  it("writes under a hidden work name while it runs, and leaves nothing when stopped", async () => {
    const controller = new AbortController();
    const seen: string[][] = [];
    const running = page.extractAudio("Recordings/Video/long.mp4", {
      signal: controller.signal,
      onProgress: () => {
        seen.push(readdirSync(abs("Recordings/Audio")));
        if (!controller.signal.aborted) controller.abort();
      },
    });
    await expect(running).rejects.toThrow();
    expect(seen.length).toBeGreaterThan(0);
    // The growing file was never listed under a name the library shows.
    expect(seen.flat().filter((file) => file.endsWith(".wav") && !file.startsWith("."))).toEqual([]);
    expect(readdirSync(abs("Recordings/Audio")).filter((file) => file.endsWith(".wav"))).toEqual([]);
  });

  it.each([
    ["pcm_s16be", "wav", ["-c:a", "pcm_s16le"]],
    ["vorbis", "ogg", ["-c:a", "copy", "-f", "ogg"]],
    ["flac", undefined, []],
  ])("plans the tries for %s", (codec, ext, args) => {
    const tries = page.extractTries(codec);
    expect(page.copyExtension(codec)).toBe(ext);
    expect(tries.at(-1)!.args("in", "out")).toEqual(["-hide_banner", "-y", "-i", "in", "-map", "0:a:0", "-c:a", "aac", "-b:a", "192k", "-f", "mp4", "-movflags", "+faststart", "out"]);
    if (ext) expect(tries[0]!.args("in", "out").join(" ")).toContain(args.join(" "));
    else expect(tries).toHaveLength(1);
  });
});
