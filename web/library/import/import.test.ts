/// <reference types="node" />
// Sorting dropped files into sections and copying them into a library on disk (real folders
// through the files adapter): names, refusals, takes, side files, clashes, project repair, stop
// and clean-up.
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { newProject } from "../../editing/project/create";
import { readProject, writeProject } from "../../editing/project/file";
import type { Project } from "../../editing/project/model";
import { isScriptFile, TEXT_FILE_KINDS } from "../../speech/script/model";
import { loadPage } from "../testing/load-page";
import { NodeFilesAdapter } from "../testing/node-files-adapter";
import type { ImportFile, SourceEntry } from "./model";

type Classify = typeof import("./classify");
type Import = typeof import("./import-items");
type Gather = typeof import("./gather");
type Helpers = typeof import("./helpers");

const file = (name: string, body: string | Uint8Array = "x", lastModified = 1): ImportFile => new File([body as BlobPart], name, { lastModified });
const entry = (path: string, body: string | Uint8Array = "x"): SourceEntry => {
  const slash = path.lastIndexOf("/");
  return { file: file(path.slice(slash + 1), body), folder: slash < 0 ? "" : path.slice(0, slash) };
};

function project(assets: string[]): string {
  const p = newProject("Trip") as Project;
  p.assets = assets.map((path, i) => ({ id: `a${i}`, kind: "video", name: path, local: { path } }));
  return writeProject(p);
}

let files: NodeFilesAdapter;
let classify: Classify;
let importer: Import;
let gather: Gather;

beforeEach(async () => {
  files = new NodeFilesAdapter();
  importer = await loadPage<Import>(files, "main", "../import/import-items");
  // The same page's modules: loaded after, without resetting.
  classify = (await import("./classify")) as Classify;
  gather = (await import("./gather")) as Gather;
  const helpers = (await import("./helpers")) as Helpers;
  helpers.provideImportHelpers({
    isScriptFile,
    textFileKinds: TEXT_FILE_KINDS,
    documentToMarkdown: async (f) => {
      const { readScriptFile, toMarkdown } = await import("../../speech/script/index");
      return toMarkdown(await readScriptFile(f));
    },
    readProject,
    writeProject: (p) => writeProject(p as Project),
    adoptEmbeddedCaptions: async () => false,
    openProject: async () => undefined,
    openProjectPath: () => null,
  });
});
afterEach(() => files.dispose());

const targets = { video: "Recordings/Video", audio: "Recordings/Audio", images: "Recordings/Images", scripts: "Scripts", projects: "Projects" };
const inLibrary = (path: string) => join(files.libraryDir, path);

describe("sorting found files", () => {
  it("gives each file its section, its stored name or the sentence that refuses it", async () => {
    const take = JSON.stringify({ kind: "take", layout: "camera" });
    const items = await classify.classifyEntries([
      entry("Trip/one.mp4"),
      entry("Trip/pic.JPG"),
      entry("Trip/scan.tiff"),
      entry("photo.heic"),
      entry("talk.webm"),
      entry("talk.webm.transcript.json", "{}"),
      entry("talk.webm.captions.vtt", "WEBVTT"),
      entry("lone.mp4.captions.vtt", "WEBVTT"),
      entry("Take 1/take.json", take),
      entry("Take 1/camera.webm"),
      entry("Take 1/screen.webm"),
      entry("Broken/take.json", "{not json"),
      entry("clip.avi"),
      entry("song.flac"),
      entry("logo.svg"),
      entry("old.doc"),
      entry("README"),
      entry("thing.xyz"),
      entry("notes.md"),
      entry("talk.docx"),
      entry("a:b?.txt"),
      entry("..hidden start.txt"),
      entry("damaged.project.json", "{"),
      entry("other.json", "[]"),
      entry("Trip.project.json", project([])),
      entry("plan.json", project([])),
    ]);
    const seen = items.map((i) => [i.section ?? "refused", i.kind ?? "-", [i.folder, i.name].filter(Boolean).join("/"), i.reason ?? (i.convert ? "convert" : "")]);
    expect(seen).toEqual([
      ["video", "take", "Take 1", ""],
      ["video", "video", "talk.webm", ""],
      ["video", "video", "Trip/one.mp4", ""],
      ["images", "image", "photo.jpg", "convert"],
      ["images", "image", "Trip/pic.JPG", ""],
      ["images", "image", "Trip/scan.png", "convert"],
      ["scripts", "script", "a-b-.txt", ""],
      ["scripts", "script", "hidden start.txt", ""],
      ["scripts", "script", "notes.md", ""],
      ["scripts", "document", "talk.md", ""],
      ["projects", "project", "plan.project.json", ""],
      ["projects", "project", "Trip.project.json", ""],
      ["refused", "-", "clip.avi", "The library doesn't take .avi files. Convert it to MP4, MOV or WebM first."],
      ["refused", "-", "damaged.project.json", "This project file is damaged."],
      ["refused", "-", "logo.svg", "The library doesn't take .svg files. Save it as PNG, JPEG or WebP first."],
      ["refused", "-", "lone.mp4.captions.vtt", "This is a recording's transcript or captions. To add it, drop it together with its recording."],
      ["refused", "-", "old.doc", "This is an old Word document. Save it as .docx in Word (File › Save As), then add that."],
      ["refused", "-", "other.json", "This isn't a project file."],
      ["refused", "-", "README", "This isn't video, audio, an image, a script or a project."],
      ["refused", "-", "song.flac", "The library doesn't take .flac files. Convert it to MP3, WAV or M4A first."],
      ["refused", "-", "thing.xyz", "The library doesn't take .xyz files. It takes video, audio, images, scripts and projects."],
      ["refused", "-", "Broken/take.json", "This isn't a project file."], // a broken take is any JSON
    ]);
    const talk = items.find((i) => i.name === "talk.webm")!;
    expect(talk.sidecars.map((s) => s.suffix)).toEqual([".transcript.json", ".captions.vtt"]);
    expect(talk.bytes).toBe(1 + 2 + 6);
    const takeItem = items.find((i) => i.kind === "take")!;
    expect(takeItem.parts.map((p) => p.name).sort()).toEqual(["camera.webm", "screen.webm"]);
  });
});

describe("batches", () => {
  it("a take folder dropped again adds nothing; a changed file with the same name is new", async () => {
    const take = () => [entry("Take 1/take.json", JSON.stringify({ kind: "take" })), entry("Take 1/camera.webm", "cam")];
    const once = classify.withNewEntries([], take());
    const twice = classify.withNewEntries(once, take());
    expect(twice).toHaveLength(2);
    expect((await classify.classifyEntries(twice)).map((i) => [i.kind, i.name])).toEqual([["take", "Take 1"]]);
    const changed = { file: file("camera.webm", "cam", 99), folder: "Take 1" };
    expect(classify.withNewEntries(twice, [changed])).toHaveLength(3);
  });
});

describe("adding items to the library", () => {
  it("puts a folder's media in that folder of each section, and a clash gets (2)", async () => {
    mkdirSync(inLibrary("Recordings/Video/Trip"), { recursive: true });
    writeFileSync(inLibrary("Recordings/Video/Trip/one.mp4"), "old");
    const items = await classify.classifyEntries([entry("Trip/one.mp4", "video one"), entry("Trip/two.mov", "video two"), entry("Trip/pic.png", "png")]);
    let bytes = 0;
    const statuses: [number, unknown][] = [];
    const result = await importer.importItems(items, targets, { onbytes: (n) => (bytes += n), onfile: (id, s) => statuses.push([id, s]) });
    expect(result.added.map((a) => a.path).sort()).toEqual(["Recordings/Images/Trip/pic.png", "Recordings/Video/Trip/one (2).mp4", "Recordings/Video/Trip/two.mov"]);
    expect(readFileSync(inLibrary("Recordings/Video/Trip/one.mp4"), "utf8")).toBe("old");
    expect(readFileSync(inLibrary("Recordings/Video/Trip/one (2).mp4"), "utf8")).toBe("video one");
    expect(bytes).toBe(9 + 9 + 3);
    expect(statuses.filter(([, s]) => s === "adding")).toHaveLength(3);
  });

  it("copies a take as one folder, side files beside their medium, and points a project at the copies", async () => {
    const items = await classify.classifyEntries([
      entry("Shoot/Take 1/take.json", JSON.stringify({ kind: "take" })),
      entry("Shoot/Take 1/camera.webm", "cam"),
      entry("Shoot/talk.webm", "talk"),
      entry("Shoot/talk.webm.transcript.json", '{"segments":[]}'),
      entry("Shoot/edit.project.json", project(["Old/Shoot/talk.webm", "Old/Shoot/Take 1/camera.webm", "Recordings/Video/elsewhere.webm"])),
    ]);
    const result = await importer.importItems(items, targets);
    expect(result.failed).toBe(0);
    expect(readdirSync(inLibrary("Recordings/Video/Shoot/Take 1")).sort()).toEqual(["camera.webm", "take.json"]);
    expect(readFileSync(inLibrary("Recordings/Video/Shoot/talk.webm.transcript.json"), "utf8")).toBe('{"segments":[]}');
    const saved = readProject(readFileSync(inLibrary("Projects/Shoot/edit.project.json"), "utf8"));
    // The longest shared tail wins; an asset nothing matches is left as it was.
    expect(saved.assets.map((a) => a.local?.path)).toEqual(["Recordings/Video/Shoot/talk.webm", "Recordings/Video/Shoot/Take 1/camera.webm", "Recordings/Video/elsewhere.webm"]);
  });

  it("cleans up a failed item and goes on; a stop marks the item stopped, leaves no part file and ends the run", async () => {
    // A document that can't be read fails on its own row; the rest is added.
    const items = await classify.classifyEntries([entry("bad.docx", "not a zip"), entry("good.md", "# Hi")]);
    const statuses = new Map<number, unknown>();
    const first = await importer.importItems(items, targets, { onfile: (id, s) => statuses.set(id, s) });
    expect(first.failed).toBe(1);
    expect(first.added.map((a) => a.path)).toEqual(["Scripts/good.md"]);
    const bad = items.find((i) => i.file.name === "bad.docx")!;
    expect(statuses.get(bad.id)).toMatchObject({ failed: true });
    expect(existsSync(inLibrary("Scripts/bad.md"))).toBe(false);

    // Given by path (the hand-off folder is readable to the page): copied natively, slice by slice.
    const big = join(files.cacheDir, "shared", "big.mp4");
    mkdirSync(dirname(big), { recursive: true });
    writeFileSync(big, new Uint8Array(10 * 1024 * 1024).fill(7));
    const found = await gather.gatherPaths([big, join(files.cacheDir, "shared", "missing.mp4")]);
    expect(found.map((e) => e.file.name)).toEqual(["big.mp4"]);
    const more = await classify.classifyEntries([...found, entry("later.webm", "later")]);
    statuses.clear();
    const stop = new AbortController();
    const stopped = await importer.importItems(more, targets, {
      signal: stop.signal,
      onbytes: () => stop.abort(), // after the first 4 MiB slice
      onfile: (id, s) => statuses.set(id, s),
    });
    expect(stopped.stopped).toBe(true);
    expect(statuses.get(more.find((i) => i.file.name === "big.mp4")!.id)).toEqual({ failed: true, error: "Stopped." });
    expect(readdirSync(inLibrary("Recordings/Video"))).toEqual([]); // no part file, and nothing after the stop
    expect(files.calls.some((c) => c.cmd === "plugin:fs|copy_range")).toBe(true);

    const whole = await importer.importItems(await classify.classifyEntries(found), targets);
    expect(whole.added.map((a) => a.path)).toEqual(["Recordings/Video/big.mp4"]);
    expect(readFileSync(inLibrary("Recordings/Video/big.mp4")).equals(readFileSync(big))).toBe(true);
  });
});

describe("names and sizes", () => {
  it("shows sizes in decimal units and joins side-file words", async () => {
    const { formatSize, joinWords } = await import("./names");
    expect([0, 999, 1000, 1_500_000, 2_340_000_000, 1.25e12].map(formatSize)).toEqual(["0 GB", "999 bytes", "1 KB", "2 MB", "2.3 GB", "1.3 TB"]);
    expect([[], ["transcript"], ["transcript", "captions"], ["a", "b", "c"]].map(joinWords)).toEqual(["", "transcript", "transcript and captions", "a, b and c"]);
  });

  it("repairs by the longest shared tail and leaves a tie alone", () => {
    const moves = [
      { from: "A/x/clip.mp4", to: "Recordings/Video/A/x/clip.mp4" },
      { from: "B/clip.mp4", to: "Recordings/Video/B/clip.mp4" },
    ];
    expect(importer.repairedPath("Old/A/x/clip.mp4", moves)).toBe("Recordings/Video/A/x/clip.mp4");
    expect(importer.repairedPath("Old/clip.mp4", moves)).toBeUndefined(); // one component each: a tie
    expect(importer.repairedPath("Old/other.mp4", moves)).toBeUndefined();
  });
});
