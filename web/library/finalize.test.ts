/// <reference types="node" />
// @vitest-environment happy-dom
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { loadPage } from "./testing/load-page";
import { NodeFilesAdapter } from "./testing/node-files-adapter";

// FFmpeg itself runs only in the real program; here a stand-in makes its copy, or fails.
const sidecar = vi.hoisted(() => ({ run: vi.fn() }));
vi.mock("../base/ffmpeg/ffmpeg-sidecar", () => ({ runFfmpegSidecar: sidecar.run }));

type Finalize = typeof import("./finalize");

let files: NodeFilesAdapter;
const folder = "Recordings/Video";
beforeEach(() => {
  files = new NodeFilesAdapter();
  mkdirSync(files.abs(folder), { recursive: true });
  writeFileSync(files.abs(`${folder}/rec.mp4`), "as recorded");
});
afterEach(() => files.dispose());

describe("finalizeRecording", () => {
  it("copies into a work copy and swaps it in through the kept original", async () => {
    const { finalizeRecording } = await loadPage<Finalize>(files, "main", "../finalize");
    sidecar.run.mockImplementation(async (args: string[]) => {
      writeFileSync(args.at(-1)!, "finished");
      return { code: 0, stdout: "", stderr: "" };
    });
    await finalizeRecording(`${folder}/rec.mp4`);
    expect(sidecar.run.mock.calls.at(-1)![0]).toEqual([
      "-hide_banner", "-v", "error", "-y", "-i", files.abs(`${folder}/rec.mp4`),
      "-map", "0", "-c", "copy", "-movflags", "+faststart", files.abs(`${folder}/rec.mp4.finalizing.mp4`),
    ]);
    expect([readdirSync(files.abs(folder)), readFileSync(files.abs(`${folder}/rec.mp4`), "utf8")]).toEqual([["rec.mp4"], "finished"]);
  });

  it("keeps the file as recorded when FFmpeg fails", async () => {
    const { finalizeRecording } = await loadPage<Finalize>(files, "main", "../finalize");
    sidecar.run.mockImplementation(async (args: string[]) => {
      writeFileSync(args.at(-1)!, "half");
      return { code: 1, stdout: "", stderr: "moov atom not found\n" };
    });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await finalizeRecording(`${folder}/rec.mp4`);
    expect([readdirSync(files.abs(folder)), readFileSync(files.abs(`${folder}/rec.mp4`), "utf8")]).toEqual([["rec.mp4"], "as recorded"]);
    expect(String(warn.mock.calls[0]?.[1])).toContain("moov atom not found");
    warn.mockRestore();
  });
});

describe("rewriteInPlace", () => {
  it("lists the file as pending while FFmpeg writes the work copy, then swaps it in", async () => {
    const { rewriteInPlace } = await loadPage<Finalize>(files, "main", "../finalize");
    let listed: unknown;
    sidecar.run.mockImplementation(async (args: string[]) => {
      listed = JSON.parse(localStorage.getItem("recordings.pending") ?? "null");
      writeFileSync(args.at(-1)!, `with ${args[0]}`);
      return { code: 0, stdout: "", stderr: "" };
    });
    await rewriteInPlace(`${folder}/rec.mp4`, (input, output) => ["captions", input, output]);
    expect(sidecar.run.mock.calls.at(-1)![0]).toEqual(["captions", files.abs(`${folder}/rec.mp4`), files.abs(`${folder}/rec.mp4.finalizing.mp4`)]);
    expect(listed).toEqual([`${folder}/rec.mp4`]);
    expect(localStorage.getItem("recordings.pending")).toBeNull();
    expect([readdirSync(files.abs(folder)), readFileSync(files.abs(`${folder}/rec.mp4`), "utf8")]).toEqual([["rec.mp4"], "with captions"]);
  });

  it("fails with FFmpeg's error, keeping the file whole and unlisting it, but leaves a recording's own listing alone", async () => {
    const { rewriteInPlace } = await loadPage<Finalize>(files, "main", "../finalize");
    sidecar.run.mockImplementation(async (args: string[]) => {
      writeFileSync(args.at(-1)!, "half");
      return { code: 1, stdout: "", stderr: "Error opening output files: No space left on device\n" };
    });
    const failing = () => rewriteInPlace(`${folder}/rec.mp4`, (input, output) => [input, output]);
    await expect(failing()).rejects.toThrow(/^Error opening output files: No space left on device$/);
    expect(localStorage.getItem("recordings.pending")).toBeNull();
    localStorage.setItem("recordings.pending", JSON.stringify([`${folder}/rec.mp4`]));
    await expect(failing()).rejects.toThrow();
    expect(localStorage.getItem("recordings.pending")).toBe(JSON.stringify([`${folder}/rec.mp4`]));
    localStorage.removeItem("recordings.pending");
    expect([readdirSync(files.abs(folder)), readFileSync(files.abs(`${folder}/rec.mp4`), "utf8")]).toEqual([["rec.mp4"], "as recorded"]);
  });
});
