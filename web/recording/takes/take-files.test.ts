/// <reference types="node" />
// @vitest-environment happy-dom
// A take's files over real folders: kept as two files under free names with
// their side files, a take folder emptied and removed, discarded to the trash,
// and the pending list resolved by file names.
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { loadPage } from "../../library/testing/load-page";
import { NodeFilesAdapter } from "../../library/testing/node-files-adapter";

type Takes = typeof import("./take-files") & typeof import("../../library/pending-work") & typeof import("../../library/trash") & typeof import("../../library/library");

let files: NodeFilesAdapter;
let page: Takes;
const put = (path: string, content = path) => {
  mkdirSync(dirname(files.abs(path)), { recursive: true });
  writeFileSync(files.abs(path), content);
};
const names = (folder: string) => (existsSync(files.abs(folder)) ? readdirSync(files.abs(folder)).sort() : []);
const stored = () => JSON.parse(localStorage.getItem("takes.pending") ?? "null") as unknown;
const dir = "Recordings/Video";

beforeEach(async () => {
  files = new NodeFilesAdapter();
  localStorage.clear();
  page = await loadPage<Takes>(files, "main", "../../recording/takes/testing/take-page");
});
afterEach(() => files.dispose());

describe("keepTakeAsFiles", () => {
  it("moves a hidden take beside existing files to the first free names, side files along, and resolves it", async () => {
    put(`${dir}/Demo - Screen.mp4`, "someone else's");
    const hidden = page.hideTakeNames(dir, "Demo");
    expect(hidden).toEqual({ screen: ".Demo - Screen", camera: ".Demo - Camera" });
    put(`${dir}/.Demo - Screen.mp4`, "screen");
    put(`${dir}/.Demo - Screen.mp4.transcript.json`, "words");
    put(`${dir}/.Demo - Camera.webm`, "camera");
    put(`${dir}/.Demo - Camera.webm.captions.vtt`, "WEBVTT");
    const take = { screen: `${dir}/.Demo - Screen.mp4`, camera: `${dir}/.Demo - Camera.webm`, durationMs: 5000, name: "Demo" };
    expect(await page.keepTakeAsFiles(take, dir, "Demo")).toEqual({ screen: `${dir}/Demo - Screen (2).mp4`, camera: `${dir}/Demo - Camera.webm` });
    expect(names(dir)).toEqual(["Demo - Camera.webm", "Demo - Camera.webm.captions.vtt", "Demo - Screen (2).mp4", "Demo - Screen (2).mp4.transcript.json", "Demo - Screen.mp4"]);
    expect(readFileSync(files.abs(`${dir}/Demo - Screen.mp4`), "utf8")).toBe("someone else's");
    expect(stored()).toBe(null);
  });

  it("keeps a take folder's rightly named files where they are and removes the folder once only its description is left", async () => {
    const folder = `${dir}/Old take`;
    const record = JSON.stringify({ kind: "take", tracks: [] });
    // Saved into its own folder: the screen is named right (numbered, other case), the camera isn't.
    put(`${folder}/take.json`, record);
    put(`${folder}/demo - screen (3).MP4`, "screen");
    put(`${folder}/cam.webm`, "camera");
    const inPlace = { screen: `${folder}/demo - screen (3).MP4`, camera: `${folder}/cam.webm`, durationMs: 1, name: "Demo", dir: folder };
    expect(await page.keepTakeAsFiles(inPlace, folder, "Demo")).toEqual({ screen: `${folder}/demo - screen (3).MP4`, camera: `${folder}/Demo - Camera.webm` });
    expect(names(folder)).toEqual(["Demo - Camera.webm", "demo - screen (3).MP4", "take.json"]);
    // Saved elsewhere: the folder goes with its description.
    const moved = { ...inPlace, screen: `${folder}/demo - screen (3).MP4`, camera: `${folder}/Demo - Camera.webm` };
    expect(await page.keepTakeAsFiles(moved, dir, "Demo")).toEqual({ screen: `${dir}/Demo - Screen.mp4`, camera: `${dir}/Demo - Camera.webm` });
    expect(existsSync(files.abs(folder))).toBe(false);
    // A folder still holding other files stays.
    put(`${folder}/take.json`, record);
    put(`${folder}/s.mp4`);
    put(`${folder}/c.webm`);
    put(`${folder}/notes.txt`);
    await page.keepTakeAsFiles({ ...inPlace, screen: `${folder}/s.mp4`, camera: `${folder}/c.webm` }, `${dir}/Kept`, "Demo");
    expect(names(folder)).toEqual(["notes.txt", "take.json"]);
  });
});

describe("discardTake", () => {
  it("puts a hidden take's files in the trash and a take folder as one take", async () => {
    page.hideTakeNames(dir, "Gone");
    put(`${dir}/.Gone - Screen.mp4`);
    put(`${dir}/.Gone - Camera (2).webm`);
    await page.discardTake({ screen: `${dir}/.Gone - Screen.mp4`, camera: `${dir}/.Gone - Camera (2).webm`, durationMs: 1, name: "Gone" });
    expect(names(dir)).toEqual([]);
    expect(stored()).toBe(null);
    put(`${dir}/Folder take/take.json`, "{}");
    put(`${dir}/Folder take/s.mp4`);
    await page.discardTake({ screen: `${dir}/Folder take/s.mp4`, camera: `${dir}/Folder take/c.webm`, durationMs: 1, name: "x", dir: `${dir}/Folder take` });
    const trashed = await page.listTrash(page.library());
    expect(trashed.map((item) => [item.path, item.kind]).sort()).toEqual([
      [`${dir}/Folder take`, "take"],
      [`${dir}/Gone - Camera (2).webm`, "file"],
      [`${dir}/Gone - Screen.mp4`, "file"],
    ]);
  });
});

describe("resolveTake", () => {
  it("drops only the entries of the files' folder that name them, with or without a number", async () => {
    const entries = [
      { dir, names: [".A - Screen", ".A - Camera"] },
      { dir, names: [".B - Screen", ".B - Camera"] },
      { dir: `${dir}/Other`, names: [".A - Screen", ".A - Camera"] },
      { dir, names: [".A - Screen (x)"] },
    ];
    const cases: [string, string, number[]][] = [
      [`${dir}/.A - Screen (3).webm`, `${dir}/.A - Camera.webm`, [1, 2, 3]],
      [`${dir}/.zzz.webm`, `${dir}/.B - Camera (12).mp4`, [0, 2, 3]],
      [`${dir}/.A - Screen.webm.bak`, `${dir}/.A - Screens.webm`, [0, 1, 2, 3]],
      [`${dir}/Other/.A - Camera.mp4`, `${dir}/none.mp4`, [0, 1, 3]],
    ];
    for (const [screen, camera, left] of cases) {
      localStorage.setItem("takes.pending", JSON.stringify(entries));
      page.resolveTake({ screen, camera });
      expect(stored() ?? [], screen).toEqual(left.map((i) => entries[i]));
    }
  });

  it("is done when one file of the take is revealed on its own", async () => {
    page.hideTakeNames(dir, "Solo");
    put(`${dir}/.Solo - Screen.webm`);
    expect(await page.revealTakeFile(`${dir}/.Solo - Screen.webm`)).toBe(`${dir}/Solo - Screen.webm`);
    expect([stored(), names(dir)]).toEqual([null, ["Solo - Screen.webm"]]);
  });
});
