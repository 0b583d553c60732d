/// <reference types="node" />
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { loadPage } from "../library/testing/load-page";
import { NodeFilesAdapter } from "../library/testing/node-files-adapter";
import type { Project } from "./project/model";

type EditorModule = typeof import("./project-editor");

let files: NodeFilesAdapter;
let page: EditorModule;
let editor: EditorModule["projectEditor"];

const read = (path: string) => JSON.parse(readFileSync(files.abs(path), "utf8")) as Project;
const put = (path: string, text: string) => {
  mkdirSync(dirname(files.abs(path)), { recursive: true });
  writeFileSync(files.abs(path), text);
};
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

beforeEach(async () => {
  files = new NodeFilesAdapter();
  page = await loadPage<EditorModule>(files, "main", "../../editing/project-editor");
  editor = page.projectEditor;
  // A fresh copy of every page module is imported per test, which takes a while on a busy machine.
}, 30_000);
afterEach(() => {
  vi.useRealTimers();
  return files.dispose();
});

describe("the project editor", () => {
  it("creates and saves at once, numbering a second project of the same name", async () => {
    expect(await editor.create("Trip")).toBe(true);
    expect(editor.path).toBe("Projects/Trip.project.json");
    expect(read("Projects/Trip.project.json")).toMatchObject({ name: "Trip", revision: 1 });
    await editor.create("Trip");
    expect(editor.path).toBe("Projects/Trip (2).project.json");
    expect(editor.project!.name).toBe("Trip (2)");
    expect(editor.dirty).toBe(false);
    expect(editor.saveState).toBe("Saved");
  });

  it("writes 1.5 s after the last edit with the revision raised, not while a pointer is held", async () => {
    await editor.create("Trip");
    editor.gesture = true;
    editor.apply({ op: "set-shape", shape: "tall" });
    expect(editor.dirty).toBe(true);
    await sleep(2000);
    expect(read("Projects/Trip.project.json").revision).toBe(1);
    editor.gesture = false;
    await sleep(1700);
    await editor.settled();
    expect(read("Projects/Trip.project.json")).toMatchObject({ revision: 2, settings: { width: 1080, height: 1920 } });
    expect(editor.dirty).toBe(false);
  });

  it("keeps 100 undo steps, and an edit made during a write is written next", async () => {
    await editor.create("Trip");
    for (let i = 0; i < 101; i++) editor.apply({ op: "set-limit", limit: { seconds: i + 1, name: "n" } });
    let undone = 0;
    while (editor.canUndo) {
      editor.undo();
      undone++;
    }
    expect(undone).toBe(100);
    expect(editor.project!.settings.limit).toEqual({ seconds: 1, name: "n" });
    const saving = editor.save();
    // The write has taken its snapshot and is under way when this edit comes.
    await sleep(1);
    expect(editor.saving).toBe(true);
    editor.apply({ op: "set-output", mode: "both" });
    await saving;
    expect(editor.dirty).toBe(true);
    expect(read("Projects/Trip.project.json").output.mode).toBe("render");
    await editor.save();
    expect(read("Projects/Trip.project.json").output.mode).toBe("both");
  });

  it("discards a draft's edits but keeps what media measurements it made", async () => {
    await editor.create("Trip");
    editor.apply({ op: "put-asset", asset: { id: "v", kind: "video", name: "v.mp4", local: { path: "Recordings/Video/v.mp4" }, duration: 1000 } });
    const before = editor.project!;
    editor.beginDraft();
    editor.apply({ op: "set-shape", shape: "square" });
    editor.apply({ op: "media-changed", asset: "v", probe: { duration: 5000 } });
    editor.apply({ op: "set-output", mode: "dynamic" });
    expect(editor.draftChanged).toBe(true);
    editor.discardDraft();
    expect(editor.project!.settings.width).toBe(1920);
    expect(editor.project!.output.mode).toBe("render");
    expect(editor.project!.assets[0]!.duration).toBe(5000);
    editor.undo();
    expect(editor.project!.assets).toEqual([]);
    expect(before.assets[0]!.duration).toBe(1000);
  });

  it("renames while dirty, writing the saved record under the new name and keeping the edits", async () => {
    await editor.create("Trip");
    editor.apply({ op: "set-output", mode: "both" });
    const to = await editor.renameProject(editor.path!, "Holiday");
    expect(to).toBe("Projects/Holiday.project.json");
    expect(existsSync(files.abs("Projects/Trip.project.json"))).toBe(false);
    expect(read(to)).toMatchObject({ name: "Holiday", output: { mode: "render" } });
    expect(editor.path).toBe(to);
    expect(editor.project).toMatchObject({ name: "Holiday", output: { mode: "both" } });
    await editor.save();
    expect(read(to)).toMatchObject({ name: "Holiday", output: { mode: "both" } });
  });

  it("renames and trashes for the library browser between its saves, so no save writes the old file", async () => {
    const library = await import("../library/project-actions");
    const store = await import("../library/library-store");
    const stop = library.handleProjectFiles(page.projectFileActions);
    try {
      // A save on its way when the rename comes: one file, under the new name, with the new name inside.
      await editor.create("Trip");
      editor.apply({ op: "set-output", mode: "both" });
      void editor.save();
      const to = await library.renameProjectFile("Projects/Trip.project.json", "Holiday");
      await editor.settled();
      expect(to).toBe("Projects/Holiday.project.json");
      expect(existsSync(files.abs("Projects/Trip.project.json"))).toBe(false);
      expect(read(to)).toMatchObject({ name: "Holiday", output: { mode: "both" } });
      expect(editor.project!.name).toBe("Holiday");

      // Trashed with an unsaved edit: the edit goes to the trash with it, and no later save brings it back.
      editor.apply({ op: "set-shape", shape: "tall" });
      await library.trashProjectFile(to);
      await sleep(1700);
      await editor.settled();
      expect(existsSync(files.abs(to))).toBe(false);
      expect(editor.path).toBeNull();
      const [trashed] = await store.libraryStore.listTrash();
      expect(trashed!.path).toBe(to);
      expect(read(`Trash/${trashed!.id}/item/Holiday.project.json`).settings).toMatchObject({ width: 1080, height: 1920 });

      // A folder holding the open project goes the same way.
      await editor.create("Inside", "render", "Projects/Client");
      editor.apply({ op: "set-output", mode: "both" });
      await library.trashProjectFile("Projects/Client");
      await sleep(1700);
      await editor.settled();
      expect(existsSync(files.abs("Projects/Client"))).toBe(false);
    } finally {
      stop();
    }
  });

  it("marks other projects that use a media file as changed, on disk", async () => {
    const other = {
      format: "velmora-project",
      schema: 1,
      id: "o",
      revision: 4,
      name: "Other",
      updatedAt: "2025-01-01T00:00:00Z",
      settings: { width: 1920, height: 1080, fps: 30, background: "#000000" },
      assets: [{ id: "v", kind: "video", name: "talk.mp4", local: { path: "Recordings/Video/talk.mp4" }, duration: 10 }],
      flow: { start: "s", nodes: [{ id: "s", type: "scene", exits: {}, timeline: { video: [{ id: "t", name: "V1", items: [{ id: "c", kind: "clip", start: 0, duration: 10, asset: "v", sourceIn: 0 }], transitions: [] }], audio: [], markers: [] } }] },
    };
    put("Projects/Other.project.json", JSON.stringify(other));
    put("Recordings/Video/talk.mp4", "not really a video");
    await editor.create("Mine");
    expect(await page.projectsUsingMedia("Recordings/Video/talk.mp4")).toEqual(["Other"]);
    // The file can't be measured here: the measuring gives up after its time limit, and the change is marked all the same.
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const marking = page.markMediaChanged("Recordings/Video/talk.mp4");
    let count: number | undefined;
    void marking.then((n) => (count = n));
    const giveUp = Date.now() + 30_000;
    while (count === undefined && Date.now() < giveUp) {
      await vi.advanceTimersByTimeAsync(100);
      await new Promise((resolve) => setImmediate(resolve));
    }
    vi.useRealTimers();
    expect(count).toBe(1);
    const written = read("Projects/Other.project.json");
    expect(written.revision).toBe(5);
    expect(written.flow.nodes[0]).toMatchObject({ changedMedia: ["v"] });
  });

  it("follows moved media in every project file, keeping each file's own key order and revision", async () => {
    const text = '{"name":"Other","format":"velmora-project","schema":1,"revision":7,"assets":[{"id":"v","kind":"video","name":"a.mp4","local":{"path":"Recordings/Audio/Trip/a.mp4"}}],"flow":{"start":"s","nodes":[{"id":"s","type":"scene"}]}}';
    put("Projects/Other.project.json", text);
    expect(await page.moveProjectMedia([["Recordings/Audio/Trip", "Recordings/Video/Trip"]])).toBe(1);
    const raw = readFileSync(files.abs("Projects/Other.project.json"), "utf8");
    expect(Object.keys(JSON.parse(raw))).toEqual(["name", "format", "schema", "revision", "assets", "flow"]);
    expect(JSON.parse(raw)).toMatchObject({ revision: 7, assets: [{ local: { path: "Recordings/Video/Trip/a.mp4" } }] });
  });

  it("makes a scene of a take folder only from a well-formed description whose files lie inside it", async () => {
    await editor.create("Trip");
    const track = (role: string, file: string, startedAtMs: number) => ({ role, file, durationMs: 4000, startedAtMs, audio: "none" });
    put("Recordings/Video/Talk/take.json", JSON.stringify({ kind: "take", tracks: [track("screen", "s.mp4", 1000), track("camera", "c.webm", 1500)] }));
    const scene = await editor.sceneFromTake("Recordings/Video/Talk");
    expect(scene?.timeline.video.map((t) => t.items.map((i) => i.start))).toEqual([[0], [500_000]]);
    expect(editor.project!.assets.map((a) => a.local?.path).sort()).toEqual(["Recordings/Video/Talk/c.webm", "Recordings/Video/Talk/s.mp4"]);
    for (const text of ["{not json", JSON.stringify({ kind: "take", tracks: [track("screen", "../../../Scripts/x.txt", 0)] }), JSON.stringify({ kind: "take", tracks: [{ role: "screen" }] })]) {
      put("Recordings/Video/Bad/take.json", text);
      expect(await editor.sceneFromTake("Recordings/Video/Bad"), text).toBe(null);
      expect(editor.error, text).toBe("This take's description can't be read.");
    }
    expect(editor.project!.assets).toHaveLength(2);
  });

  it("shows the reader's sentence for a damaged file and stays usable", async () => {
    put("Projects/Bad.project.json", '{"format":"velmora-project","schema":2}');
    await editor.open("Projects/Bad.project.json");
    expect(editor.error).toBe("This project was made with a newer version of the app. Update the app to open it.");
    expect(editor.busy).toBe(false);
    expect(editor.project).toBeNull();
  });
});
