/// <reference types="node" />
// @vitest-environment happy-dom
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { loadPage } from "./testing/load-page";
import { NodeFilesAdapter } from "./testing/node-files-adapter";

type Recovery = typeof import("./recovery");
type Pending = typeof import("./pending-work");
type Store = typeof import("./library-store");

let files: NodeFilesAdapter;
const put = (path: string, content = path) => {
  mkdirSync(dirname(files.abs(path)), { recursive: true });
  writeFileSync(files.abs(path), content);
};
const names = (folder: string) => (existsSync(files.abs(folder)) ? readdirSync(files.abs(folder)).sort() : []);
const stored = (key: string) => JSON.parse(localStorage.getItem(key) ?? "null") as unknown;

beforeEach(() => {
  files = new NodeFilesAdapter();
  localStorage.clear();
});
afterEach(() => files.dispose());

describe("recoverPendingRecordings", () => {
  const file = "Recordings/Video/rec.webm";
  const work = "Recordings/Video/rec.webm.finalizing.webm";
  const original = "Recordings/Video/rec.webm.finalizing.webm.original";

  it("brings each interrupted state back to one file, finishing it again unless the swap had completed", async () => {
    const cases: { left: string[]; after: string[]; content: string; finalized: boolean }[] = [
      // still being written, or FFmpeg never finished the copy
      { left: [file], after: ["rec.webm"], content: file, finalized: true },
      { left: [file, work], after: ["rec.webm"], content: file, finalized: true },
      // the file was moved aside, the copy not yet in: the original comes back
      { left: [original, work], after: ["rec.webm"], content: original, finalized: true },
      { left: [original], after: ["rec.webm"], content: original, finalized: true },
      // the copy took the file's name: only the original is left over
      { left: [file, original], after: ["rec.webm"], content: file, finalized: false },
      // only a half copy: nothing to keep
      { left: [work], after: [], content: "", finalized: false },
    ];
    for (const { left, after, content, finalized } of cases) {
      files.dispose();
      files = new NodeFilesAdapter();
      const { recoverPendingRecordings } = await loadPage<Recovery>(files, "main", "../recovery");
      for (const path of left) put(path);
      localStorage.setItem("recordings.pending", JSON.stringify([file]));
      const finalize = vi.fn(async () => {});
      expect(await recoverPendingRecordings({ finalize }), left.join()).toBe(1);
      expect(names("Recordings/Video"), left.join()).toEqual(after);
      if (content) expect(readFileSync(files.abs(file), "utf8"), left.join()).toBe(content);
      expect(finalize.mock.calls, left.join()).toEqual(finalized ? [[file]] : []);
      expect(stored("recordings.pending"), left.join()).toBe(null);
    }
  });

  it("leaves this run's recordings alone, drops what isn't a library path, and keeps failed repairs listed", async () => {
    const { recoverPendingRecordings } = await loadPage<Recovery>(files, "main", "../recovery");
    put("Recordings/Video/broken.webm");
    put("Recordings/Video/broken.webm.finalizing.webm.original");
    put("Recordings/Video/gone.webm");
    localStorage.setItem("recordings.pending", JSON.stringify(["../../../etc/passwd", "/abs/x.webm", 7, "Recordings/Video/broken.webm", "Recordings/Video/gone.webm"]));
    files.failNext("plugin:fs|remove", "Couldn't remove: Permission denied");
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const finalize = vi.fn(async () => {});
    expect(await recoverPendingRecordings({ finalize })).toBe(1);
    expect(stored("recordings.pending")).toEqual(["Recordings/Video/broken.webm"]);
    expect(warn).toHaveBeenCalledWith("Couldn't recover Recordings/Video/broken.webm.", "Couldn't remove: Permission denied");
    expect(finalize.mock.calls).toEqual([["Recordings/Video/gone.webm"]]);
    // The next start tries again and succeeds.
    expect(await recoverPendingRecordings({ finalize })).toBe(1);
    expect([stored("recordings.pending"), names("Recordings/Video")]).toEqual([null, ["broken.webm", "gone.webm"]]);
    warn.mockRestore();
  });

  it("skips what this run is recording", async () => {
    const recovery = await loadPage<Recovery & Pending>(files, "main", "./recovery-with-pending");
    put("Recordings/Audio/now.webm");
    recovery.markRecordingPending("Recordings/Audio/now.webm");
    const finalize = vi.fn(async () => {});
    expect(await recovery.recoverPendingRecordings({ finalize })).toBe(0);
    expect([finalize.mock.calls.length, stored("recordings.pending")]).toEqual([0, ["Recordings/Audio/now.webm"]]);
    recovery.unmarkRecordingPending("Recordings/Audio/now.webm");
    expect(stored("recordings.pending")).toBe(null);
  });
});

describe("revealTakes", () => {
  it("shows the hidden take files of earlier runs under free names, side files along", async () => {
    const recovery = await loadPage<Recovery & Pending>(files, "main", "./recovery-with-pending");
    const dir = "Recordings/Video/Talks";
    put(`${dir}/.Intro - Screen.webm`);
    put(`${dir}/.Intro - Screen.webm.transcript.json`);
    put(`${dir}/.Intro - Screen (2).mp4`);
    put(`${dir}/.Intro - Camera.webm`);
    put(`${dir}/.Intro - Camera (10).webm`); // beyond (9): not one of the take's
    put(`${dir}/Intro - Screen.webm`, "someone else's");
    put("Recordings/Video/.Now - Screen.webm");
    localStorage.setItem(
      "takes.pending",
      JSON.stringify([
        { dir, names: [".Intro - Screen", ".Intro - Camera"] },
        { dir: "../..", names: [".x"] },
        { dir, names: ["../../../escape"] },
        { wrong: "shape" },
      ]),
    );
    recovery.markTakePending({ dir: "Recordings/Video", names: [".Now - Screen"] });
    expect(await recovery.revealTakes()).toBe(3);
    expect(names(dir)).toEqual([
      ".Intro - Camera (10).webm",
      "Intro - Camera.webm",
      "Intro - Screen (2).mp4",
      "Intro - Screen (2).webm",
      "Intro - Screen (2).webm.transcript.json",
      "Intro - Screen.webm",
    ]);
    expect(names("Recordings/Video")).toContain(".Now - Screen.webm");
    expect(stored("takes.pending")).toEqual([{ wrong: "shape" }, { dir: "Recordings/Video", names: [".Now - Screen"] }]);
  });

  it("raise the store's version only when they found something", async () => {
    const { libraryStore } = await loadPage<Store>(files, "main", "../library-store");
    expect([await libraryStore.recoverRecordings(), libraryStore.version]).toEqual([0, 0]);
    put("Scripts/.a - Screen.mp4");
    localStorage.setItem("takes.pending", JSON.stringify([{ dir: "Scripts", names: [".a - Screen"] }]));
    expect([await libraryStore.recoverRecordings(), libraryStore.version, names("Scripts")]).toEqual([1, 1, ["a - Screen.mp4"]]);
  });
});
