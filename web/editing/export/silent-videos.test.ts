/// <reference types="node" />
import { mkdirSync, utimesSync, writeFileSync } from "node:fs";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { loadPage } from "../../library/testing/load-page";
import { NodeFilesAdapter } from "../../library/testing/node-files-adapter";
import type { Asset } from "../project/model";

// FFmpeg runs only in the real program; the stand-in answers as FFmpeg's probe does and counts.
const sidecar = vi.hoisted(() => ({ run: vi.fn() }));
vi.mock("../../base/ffmpeg/ffmpeg-sidecar", () => ({ runFfmpegSidecar: sidecar.run }));

type Module = typeof import("./silent-videos");

const withSound = "  Stream #0:0: Video: h264\n  Stream #0:1(und): Audio: aac (LC), 48000 Hz, stereo\n";
const withoutSound = "  Stream #0:0: Video: h264\n";

let files: NodeFilesAdapter;
beforeEach(() => {
  files = new NodeFilesAdapter();
  mkdirSync(files.abs("Recordings/Video"), { recursive: true });
  sidecar.run.mockReset();
});
afterEach(() => files.dispose());

const video = (id: string): Asset => ({ id, kind: "video", name: id });

describe("silentVideos", () => {
  it("asks FFmpeg once per unchanged file, and again once the file is replaced", async () => {
    const { silentVideos } = await loadPage<Module>(files, "main", "../../editing/export/silent-videos");
    const talk = files.abs("Recordings/Video/talk.mp4");
    const quiet = files.abs("Recordings/Video/quiet.mp4");
    writeFileSync(talk, "recorded with a microphone");
    writeFileSync(quiet, "screen only");
    let answers: Record<string, string> = { [talk]: withSound, [quiet]: withoutSound };
    sidecar.run.mockImplementation(async (args: string[]) => ({ code: 1, stdout: "", stderr: answers[args[2]!] }));
    const media = new Map([["talk", talk], ["quiet", quiet]]);
    const assets = [video("talk"), video("quiet"), { id: "pic", kind: "image", name: "pic" } as Asset];

    expect([...(await silentVideos(assets, media))]).toEqual(["quiet"]);
    expect([...(await silentVideos(assets, media))]).toEqual(["quiet"]);
    expect(sidecar.run).toHaveBeenCalledTimes(2);

    // Re-recorded under the same name, now without sound: same size, later time.
    answers = { ...answers, [talk]: withoutSound };
    writeFileSync(talk, "recorded without any sound");
    utimesSync(talk, new Date(), new Date(Date.now() + 5000));
    expect([...(await silentVideos(assets, media))].sort()).toEqual(["quiet", "talk"]);
    expect(sidecar.run).toHaveBeenCalledTimes(3);
  });

  it("keeps no answer from a probe that was stopped", async () => {
    const { silentVideos } = await loadPage<Module>(files, "main", "../../editing/export/silent-videos");
    const talk = files.abs("Recordings/Video/talk.mp4");
    writeFileSync(talk, "recorded");
    const stop = new AbortController();
    sidecar.run.mockImplementation(async () => {
      stop.abort();
      return { code: 255, stdout: "", stderr: "" };
    });
    const media = new Map([["talk", talk]]);
    await silentVideos([video("talk")], media, stop.signal);
    sidecar.run.mockImplementation(async () => ({ code: 1, stdout: "", stderr: withSound }));
    expect([...(await silentVideos([video("talk")], media))]).toEqual([]);
    expect(sidecar.run).toHaveBeenCalledTimes(2);
  });
});
