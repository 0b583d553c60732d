/// <reference types="node" />
// The trees and the automatic sorting over real folders, through the real
// library store and the files plugin's commands (the test adapter).
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, utimesSync, writeFileSync } from "node:fs";
import { dirname } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { loadPage } from "../testing/load-page";
import { NodeFilesAdapter } from "../testing/node-files-adapter";

type TreeModule = typeof import("./library-tree");
type StoreModule = typeof import("../library-store");

let files: NodeFilesAdapter;
let tree: TreeModule["libraryTree"];
let store: StoreModule["libraryStore"];

const put = (path: string, content: string | Uint8Array = path) => {
  mkdirSync(dirname(files.abs(path)), { recursive: true });
  writeFileSync(files.abs(path), content);
};
const has = (path: string) => existsSync(files.abs(path));
/** Every file under the folder, as store paths. */
const filesUnder = (folder: string): string[] => {
  if (!has(folder)) return [];
  return readdirSync(files.abs(folder), { withFileTypes: true })
    .flatMap((entry) => (entry.isDirectory() ? filesUnder(`${folder}/${entry.name}`) : [`${folder}/${entry.name}`]))
    .sort();
};

// Small real media, made once: a video with sound, and an .mp4 holding only sound.
const media = (() => {
  let made: { video: Buffer; soundOnly: Buffer } | undefined;
  return () => {
    if (made) return made;
    const dir = new NodeFilesAdapter().home;
    const ff = (out: string, ...args: string[]) => {
      execFileSync("ffmpeg", ["-hide_banner", "-v", "error", "-y", ...args, "-t", "0.5", `${dir}/${out}`]);
      return readFileSync(`${dir}/${out}`);
    };
    made = {
      video: ff("v.mp4", "-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10", "-f", "lavfi", "-i", "sine", "-c:v", "libx264", "-c:a", "aac", "-shortest"),
      soundOnly: ff("a.mp4", "-f", "lavfi", "-i", "sine", "-c:a", "aac"),
    };
    return made;
  };
})();

beforeEach(async () => {
  files = new NodeFilesAdapter();
  const treeModule = await loadPage<TreeModule>(files, "main", "../tree/library-tree");
  tree = treeModule.libraryTree;
  // The same page's store: loadPage gave the tree its own copy of the page modules.
  store = (await import("../library-store")).libraryStore;
  // Projects follow moved media as the main window's shell sets it up.
  const { onMediaMoved } = await import("./follow-moved-media");
  onMediaMoved((await import("../../editing/project/follow-moved-media")).followProjects);
});
afterEach(async () => {
  await tree.whenIdle();
  await files.dispose();
});

describe("the trees", () => {
  it("lists sections first, takes as items, full names for clashing stems, renders apart", async () => {
    put("Recordings/Zoo/a.png");
    put("Recordings/Video/Talks/intro.mp4");
    put("Recordings/Video/Talks/Intro.mov");
    put("Recordings/Video/Talks/outro.webm");
    put("Recordings/Video/Talks/notes.txt");
    put("Recordings/Video/Demo/take.json", "{}");
    put("Recordings/Video/Demo/screen.webm");
    put("Recordings/Video/Exported/Final.mp4");
    put("Scripts/Intro.md");
    put("Scripts/photo.png");
    put("Projects/Show.project.json", "{}");
    utimesSync(files.abs("Recordings/Video/Demo/take.json"), 1_000, 1_000);
    utimesSync(files.abs("Recordings/Video/Demo/screen.webm"), 2_000, 2_000);
    await tree.refresh();
    expect(tree.loaded).toBe(true);
    expect(tree.media.folders.map((f) => f.name)).toEqual(["Video", "Audio", "Images", "Zoo"]);
    expect(tree.video.folders.map((f) => f.name)).toEqual(["Talks"]);
    const talks = tree.video.folders[0]!;
    expect(talks.items.map((i) => i.name).sort()).toEqual(["Intro.mov", "intro.mp4", "outro"]);
    expect(tree.video.items).toEqual([expect.objectContaining({ kind: "take", name: "Demo", path: "Recordings/Video/Demo", modifiedMs: 2_000_000 })]);
    expect(tree.renders.map((r) => r.path)).toEqual(["Recordings/Video/Exported/Final.mp4"]);
    expect(tree.allScripts.map((s) => s.path)).toEqual(["Scripts/Intro.md"]);
    expect(tree.projects.items.map((p) => p.name)).toEqual(["Show.project.json"]);
  });

  it("merges cloud-only files with their folders, but none inside a take", async () => {
    put("Recordings/Video/Demo/take.json", "{}");
    put("Recordings/Video/clip.webm");
    tree.cloudOnly = () => [
      ["Recordings/Video/Far/Away/trip.mov", { size: 10, modifiedAt: 5 }],
      ["Recordings/Video/clip.webm", { size: 1 }],
      ["Recordings/Video/Demo/camera.webm", { size: 1 }],
      ["Recordings/Video/readme.txt", { size: 1 }],
    ];
    await tree.refresh();
    const far = tree.video.folders.find((f) => f.name === "Far")!;
    expect(far.folders[0]!.items).toEqual([expect.objectContaining({ path: "Recordings/Video/Far/Away/trip.mov", cloudOnly: true, modifiedMs: 5 })]);
    expect(tree.video.items.map((i) => i.path).sort()).toEqual(["Recordings/Video/Demo", "Recordings/Video/clip.webm"]);
  });
});

describe("automatic sorting", () => {
  const cases: { what: string; before: Record<string, string | (() => Buffer)>; after: string[]; gone?: string[] }[] = [
    {
      what: "a video in a folder of the audio section goes to the same folder of the video section",
      before: { "Recordings/Audio/Trip/beach.mp4": () => media().video },
      after: ["Recordings/Video/Trip/beach.mp4"],
    },
    {
      what: "an .mp4 holding only sound goes from the video section to the audio section",
      before: { "Recordings/Video/Talks/talk.mp4": () => media().soundOnly },
      after: ["Recordings/Audio/Talks/talk.mp4"],
    },
    {
      what: "a folder of pictures under Recordings moves whole, side files with its pictures",
      before: { "Recordings/Holiday/a.png": "a", "Recordings/Holiday/Day 2/b.jpg": "b", "Recordings/Holiday/a.png.captions.vtt": "v" },
      after: ["Recordings/Images/Holiday/Day 2/b.jpg", "Recordings/Images/Holiday/a.png", "Recordings/Images/Holiday/a.png.captions.vtt"],
      gone: ["Recordings/Holiday"],
    },
    {
      what: "into an existing folder of the same name the pictures go one by one and the emptied folder goes",
      before: { "Recordings/Holiday/a.png": "a", "Recordings/Images/Holiday/old.png": "o" },
      after: ["Recordings/Images/Holiday/a.png", "Recordings/Images/Holiday/old.png"],
      gone: ["Recordings/Holiday"],
    },
    {
      what: "a mixed folder splits by kind under the same name",
      before: { "Recordings/Mixed/a.png": "a", "Recordings/Mixed/b.webm": "b", "Recordings/Mixed/c.wav": "c" },
      after: ["Recordings/Audio/Mixed/c.wav", "Recordings/Images/Mixed/a.png", "Recordings/Video/Mixed/b.webm"],
      gone: ["Recordings/Mixed"],
    },
    {
      what: "a take is never split: it moves as one item",
      before: { "Recordings/Audio/Demo/take.json": "{}", "Recordings/Audio/Demo/mic.wav": "m", "Recordings/Audio/Demo/screen.webm": "s" },
      after: ["Recordings/Video/Demo/mic.wav", "Recordings/Video/Demo/screen.webm", "Recordings/Video/Demo/take.json"],
    },
    {
      what: "loose files under Recordings go to their sections; renders stay",
      before: { "Recordings/song.mp3": "s", "Recordings/Video/Exported/Final.mp4": "f" },
      after: ["Recordings/Audio/song.mp3", "Recordings/Video/Exported/Final.mp4"],
    },
    {
      what: "a folder that keeps a hidden file is not removed",
      before: { "Recordings/Mixed/a.png": "a", "Recordings/Mixed/b.webm": "b", "Recordings/Mixed/.b.webm.part": "p" },
      after: ["Recordings/Images/Mixed/a.png", "Recordings/Mixed/.b.webm.part", "Recordings/Video/Mixed/b.webm"],
    },
  ];
  it.each(cases)("$what", async ({ before, after, gone }) => {
    for (const [path, content] of Object.entries(before)) put(path, typeof content === "function" ? content() : content);
    await tree.refresh();
    await vi.waitFor(() => expect(filesUnder("Recordings")).toEqual(after), { timeout: 8000 });
    for (const path of gone ?? []) await vi.waitFor(() => expect(has(path)).toBe(false));
  });

  it("leaves a file being written until a later refresh", async () => {
    await store.ready();
    const { writer } = await store.openWriter("Recordings", "rec.webm");
    await writer.write(new Blob(["x"]));
    await tree.refresh();
    await new Promise((resolve) => setTimeout(resolve, 300));
    expect(filesUnder("Recordings")).toEqual(["Recordings/rec.webm"]);
    await writer.close();
    await tree.refresh();
    await vi.waitFor(() => expect(filesUnder("Recordings")).toEqual(["Recordings/Video/rec.webm"]));
  });

  it("rewrites the projects whose assets moved, keeping their other keys in order", async () => {
    const project = {
      name: "Show",
      assets: [
        { id: "a", local: { path: "Recordings/Holiday/a.png", size: 1 } },
        { id: "b", local: { path: "Recordings/Video/keep.webm" } },
      ],
      zeta: 1,
    };
    put("Projects/Show.project.json", JSON.stringify(project, null, 2));
    put("Projects/Broken.project.json", "{ not json");
    put("Recordings/Holiday/a.png");
    put("Recordings/Video/keep.webm");
    await tree.refresh();
    await vi.waitFor(() => expect(has("Recordings/Images/Holiday/a.png")).toBe(true));
    await vi.waitFor(() => {
      const text = readFileSync(files.abs("Projects/Show.project.json"), "utf8");
      expect(text).toBe(JSON.stringify({ ...project, assets: [{ id: "a", local: { path: "Recordings/Images/Holiday/a.png", size: 1 } }, project.assets[1]] }, null, "\t") + "\n");
    });
    expect(readFileSync(files.abs("Projects/Broken.project.json"), "utf8")).toBe("{ not json");
  });
});
