/// <reference types="node" />
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, utimesSync, writeFileSync } from "node:fs";
import { dirname } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { LibraryEvent } from "./library-store";
import { loadPage } from "./testing/load-page";
import { NodeFilesAdapter } from "./testing/node-files-adapter";
import type * as TrashModule from "./trash";

type StoreModule = typeof import("./library-store");

let files: NodeFilesAdapter;
let store: StoreModule["libraryStore"];
let events: LibraryEvent[];

const put = (path: string, content: string | Uint8Array = path) => {
  mkdirSync(dirname(files.abs(path)), { recursive: true });
  writeFileSync(files.abs(path), content);
};
const has = (path: string) => existsSync(files.abs(path));
const read = (path: string) => readFileSync(files.abs(path), "utf8");
const names = (folder: string) => readdirSync(files.abs(folder)).sort();
const page = (label: string) => loadPage<StoreModule>(files, label, "../library-store");
const trashIds = () => (has("Trash") ? names("Trash") : []);

beforeEach(async () => {
  files = new NodeFilesAdapter();
  store = (await page("main")).libraryStore;
  events = [];
  store.listen((event) => events.push(event));
});
afterEach(() => files.dispose());

describe("folders and listing", () => {
  it("makes the standard folders and lists folders first, numbers in order", async () => {
    put("Recordings/Video/Take 10.webm");
    put("Recordings/Video/Take 2.webm");
    put("Recordings/Video/.hidden.webm");
    mkdirSync(files.abs("Recordings/Video/Zed"), { recursive: true });
    await store.ready();
    expect(names("")).toEqual(["Projects", "Recordings", "Scripts"]);
    expect(names("Recordings")).toEqual(["Audio", "Images", "Video"]);
    store.navigateTo("Recordings/Video/");
    await vi.waitFor(() => expect(store.entries.map((e) => e.name)).toEqual(["Zed", "Take 2.webm", "Take 10.webm"]));
    expect(store.breadcrumbs).toEqual([
      { name: "Recordings", path: "Recordings" },
      { name: "Video", path: "Recordings/Video" },
    ]);
    expect([store.dirs.length, store.files.length, store.loading, store.error]).toEqual([1, 2, false, undefined]);
  });

  it("refuses bad and reserved names and folders that exist", async () => {
    await store.ready();
    await expect(store.mkdir("Trash")).rejects.toThrow("That name is reserved.");
    await expect(store.createFolder("", " Trash ")).rejects.toThrow("That name is reserved.");
    await expect(store.createFolder("Scripts", "a|b")).rejects.toThrow('Names can\'t contain / \\ : * ? " < > |');
    expect(await store.createFolder("Scripts", " Drafts ")).toBe("Scripts/Drafts");
    await expect(store.createFolder("Scripts", "Drafts ")).rejects.toThrow('"Drafts" already exists here.');
    await store.createFolder("Scripts", "Trash"); // only the root's is reserved
    expect(names("Scripts")).toEqual(["Drafts", "Trash"]);
  });

  it("makes scripts with a text extension under a free name", async () => {
    put("Scripts/Notes.txt", "old");
    store.navigateTo("Scripts");
    const cases: [string, string][] = [
      ["Ideas", "Scripts/Ideas.txt"],
      ["Notes.MD", "Scripts/Notes.MD"],
      ["Notes", "Scripts/Notes (2).txt"],
    ];
    for (const [name, path] of cases) expect(await store.createScript(name), name).toBe(path);
    expect([read("Scripts/Ideas.txt"), read("Scripts/Notes.txt")]).toEqual(["", "old"]);
  });

  it("finds files through sub-folders, newest first", async () => {
    put("Recordings/Video/a.mp4");
    put("Recordings/Video/Talks/b.mp4");
    put("Recordings/Video/Talks/c.txt");
    utimesSync(files.abs("Recordings/Video/a.mp4"), 1000, 1000);
    const found = await store.findFiles((entry) => entry.name.endsWith(".mp4"), "Recordings");
    expect(found.map((entry) => entry.path)).toEqual(["Recordings/Video/Talks/b.mp4", "Recordings/Video/a.mp4"]);
  });
});

describe("moves and renames", () => {
  beforeEach(() => {
    put("Recordings/Video/a.mp4");
    put("Recordings/Video/a.mp4.transcript.json");
    put("Recordings/Video/a.mp4.captions.vtt");
    put("Recordings/Video/Talks/2024/x.mp4");
    put("Recordings/Video/Old/Talks/y.mp4");
  });

  it("take the side files along and number names taken in the target", async () => {
    expect(await store.rename("Recordings/Video/a.mp4", "b.mp4")).toBe("Recordings/Video/b.mp4");
    expect(names("Recordings/Video")).toEqual(["Old", "Talks", "b.mp4", "b.mp4.captions.vtt", "b.mp4.transcript.json"]);
    expect(await store.move("Recordings/Video/Talks", "Recordings/Video/Old")).toBe("Recordings/Video/Old/Talks (2)");
    expect(await store.move("Recordings/Video/b.mp4", "Recordings/Audio/New")).toBe("Recordings/Audio/New/b.mp4");
    expect(names("Recordings/Audio/New")).toEqual(["b.mp4", "b.mp4.captions.vtt", "b.mp4.transcript.json"]);
    expect(events).toEqual([
      { kind: "moved", from: "Recordings/Video/a.mp4", to: "Recordings/Video/b.mp4" },
      { kind: "moved", from: "Recordings/Video/Talks", to: "Recordings/Video/Old/Talks (2)" },
      { kind: "moved", from: "Recordings/Video/b.mp4", to: "Recordings/Audio/New/b.mp4" },
    ]);
    expect(store.version).toBe(3);
  });

  it("do nothing for the same place, and refuse what can't be", async () => {
    expect(await store.rename("Recordings/Video/a.mp4", " a.mp4 ")).toBe("Recordings/Video/a.mp4");
    expect(await store.move("Recordings/Video/a.mp4", "Recordings/Video/")).toBe("Recordings/Video/a.mp4");
    expect([events, store.version]).toEqual([[], 0]);
    const refusals: [() => Promise<unknown>, string][] = [
      [() => store.move("Recordings/Video/Talks", "Recordings/Video/Talks/2024"), "A folder can't go inside itself."],
      [() => store.move("Recordings/Video/Talks", "Recordings/Video/Talks"), "A folder can't go inside itself."],
      [() => store.rename("Recordings/Video/a.mp4", "Old"), '"Old" already exists here.'],
      [() => store.rename("Recordings", "Trash"), "That name is reserved."],
      [() => store.rename("Recordings/Video/a.mp4", "b.mp4.captions.vtt"), "That name would hide the item in the library."],
    ];
    for (const [call, message] of refusals) await expect(call()).rejects.toThrow(message);
    expect(names("Recordings/Video")).toEqual(["Old", "Talks", "a.mp4", "a.mp4.captions.vtt", "a.mp4.transcript.json"]);
  });
});

describe("the trash", () => {
  let trash: typeof TrashModule;
  beforeEach(async () => {
    trash = await import("./trash");
  });

  it("keeps the record in its key order beside the item and its side files", async () => {
    put("Recordings/Video/talk.mp4");
    put("Recordings/Video/talk.mp4.chapters.json");
    put("Recordings/Video/Take/take.json", "{}");
    put("Recordings/Video/Take/screen.webm");
    put("Scripts/Folder/a.txt");
    put("Scripts/Folder/Sub/b.txt");
    put("Scripts/Folder/.hidden");
    put("Projects/p.project.json");
    put("Other/x");
    const before = Date.now();
    const file = await store.trash("Recordings/Video/talk.mp4");
    expect(file.id).toMatch(/^\d{13}-[0-9a-f]{8}$/);
    expect(read(`Trash/${file.id}/trashed.json`)).toBe(
      JSON.stringify({ id: file.id, path: "Recordings/Video/talk.mp4", section: "media", kind: "file", deletedMs: file.deletedMs }),
    );
    expect(file.deletedMs).toBeGreaterThanOrEqual(before);
    expect(names(`Trash/${file.id}/item`)).toEqual(["talk.mp4", "talk.mp4.chapters.json"]);
    const cases: [string, Partial<TrashModule.TrashedItem>][] = [
      ["Recordings/Video/Take", { section: "media", kind: "take" }],
      ["Scripts/Folder", { section: "scripts", kind: "folder", files: 2 }],
      ["Projects/p.project.json", { section: "projects", kind: "file" }],
      ["Other", { section: "other", kind: "folder", files: 1 }],
    ];
    const items = [];
    for (const [path, expected] of cases) {
      const item = await store.trash(path);
      expect(item, path).toMatchObject({ path, ...expected });
      if (expected.kind !== "folder") expect(item, path).not.toHaveProperty("files");
      items.push(item);
    }
    expect(events[0]).toEqual({ kind: "trashed", path: "Recordings/Video/talk.mp4", item: file });
    const listed = await store.listTrash();
    expect(listed.map((item) => item.path).sort()).toEqual([file, ...items].map((item) => item.path).sort());
    for (let i = 1; i < listed.length; i++) expect(listed[i - 1]!.deletedMs).toBeGreaterThanOrEqual(listed[i]!.deletedMs);
  });

  it("refuses the trash itself, hidden files and what is gone", async () => {
    put("Recordings/Video/.take - Screen.webm");
    mkdirSync(files.abs("Trash/x"), { recursive: true });
    const cases: [string, string][] = [
      ["Trash", "That can't go in the trash."],
      ["Trash/x", "That can't go in the trash."],
      ["", "That can't go in the trash."],
      ["Recordings/Video/.take - Screen.webm", '".take - Screen.webm" isn\'t there any more.'],
      ["Recordings/Video/gone.mp4", '"gone.mp4" isn\'t there any more.'],
    ];
    for (const [path, message] of cases) await expect(store.trash(path), path).rejects.toThrow(message);
    expect(trashIds()).toEqual(["x"]);
  });

  it("undoes the trash folder when the item can't be moved in", async () => {
    put("Scripts/a.txt");
    files.failNext("plugin:fs|rename", "Couldn't rename: Permission denied");
    await expect(store.trash("Scripts/a.txt")).rejects.toBe("Couldn't rename: Permission denied");
    expect([trashIds(), has("Scripts/a.txt"), store.version]).toEqual([[], true, 0]);
  });

  it("restores to the old place, into a section for older media, under a free name, re-making missing folders", async () => {
    put("Recordings/old.mp3");
    put("Recordings/old.mp3.transcript.json");
    put("Recordings/Talks/t.mp4");
    put("Scripts/Drafts/d.md");
    const old = await store.trash("Recordings/old.mp3");
    const talk = await store.trash("Recordings/Talks/t.mp4");
    const draft = await store.trash("Scripts/Drafts/d.md");
    rmSync(files.abs("Scripts/Drafts"), { recursive: true });
    put("Recordings/Audio/old.mp3", "taken");
    expect(await store.restore(old.id)).toBe("Recordings/Audio/old (2).mp3");
    expect(await store.restore(talk.id)).toBe("Recordings/Video/Talks/t.mp4");
    expect(await store.restore(draft.id)).toBe("Scripts/Drafts/d.md");
    expect(names("Recordings/Audio")).toEqual(["old (2).mp3", "old (2).mp3.transcript.json", "old.mp3"]);
    expect([trashIds(), read("Recordings/Audio/old (2).mp3")]).toEqual([[], "Recordings/old.mp3"]);
    expect(events.filter((e) => e.kind === "restored").map((e) => e.kind === "restored" && e.path)).toEqual([
      "Recordings/Audio/old (2).mp3",
      "Recordings/Video/Talks/t.mp4",
      "Scripts/Drafts/d.md",
    ]);
    await expect(store.restore(old.id)).rejects.toThrow("That isn't in the trash any more.");
  });

  it("trusts only records whose path stays in the library", async () => {
    const now = Date.now();
    const records: [string, unknown][] = [
      ["1-aaaaaaaa", { path: "../../outside.txt", deletedMs: now }],
      ["2-bbbbbbbb", { path: "/etc/passwd", deletedMs: now }],
      ["3-cccccccc", { path: "Trash/9-x/item/a", deletedMs: now }],
      ["4-dddddddd", { path: "Scripts/a.txt", deletedMs: "yesterday" }],
      ["5-eeeeeeee", "not json"],
      ["6-ffffffff", { path: "Scripts//ok.txt/", deletedMs: now, kind: "file", section: "other", id: "lies" }],
    ];
    for (const [id, record] of records) {
      put(`Trash/${id}/trashed.json`, typeof record === "string" ? record : JSON.stringify(record));
      put(`Trash/${id}/item/${id}`);
    }
    put("Trash/6-ffffffff/item/ok.txt");
    expect(await store.listTrash()).toEqual([]);
    for (const [id] of records) await expect(store.restore(id), id).rejects.toThrow("That isn't in the trash any more.");
    await expect(store.restore("..")).rejects.toThrow("That isn't in the trash any more.");
    // A tidy path is fine.
    put("Trash/7-00000000/trashed.json", JSON.stringify({ id: "lies", path: "Scripts/ok.txt", section: "other", kind: "file", deletedMs: 7 }));
    put("Trash/7-00000000/item/ok.txt");
    expect(await store.listTrash()).toEqual([{ id: "7-00000000", path: "Scripts/ok.txt", section: "scripts", kind: "file", deletedMs: 7 }]);
    expect(await store.restore("7-00000000")).toBe("Scripts/ok.txt");
  });

  it("expires at exactly the number of days, with or without a record", async () => {
    const days = 30;
    const now = 1_800_000_000_000;
    const age = days * trash.DAY_MS;
    const record = (id: string, deletedMs: number, path = `Scripts/${id}.txt`) => {
      put(`Trash/${id}/trashed.json`, JSON.stringify({ id, path, section: "scripts", kind: "file", deletedMs }));
      put(`Trash/${id}/item/${id}.txt`);
    };
    record("a-expired", now - age);
    record("b-kept", now - age + 1);
    record("c-itemgone", now - age - 5);
    rmSync(files.abs("Trash/c-itemgone/item"), { recursive: true });
    put("Trash/d-norecord/item/x");
    utimesSync(files.abs("Trash/d-norecord"), (now - age) / 1000, (now - age) / 1000);
    put("Trash/e-stray-file");
    utimesSync(files.abs("Trash/e-stray-file"), (now - age + 1000) / 1000, (now - age + 1000) / 1000);
    expect((await store.listTrash()).map((item) => item.id)).toEqual(["b-kept", "a-expired"]);
    expect(await store.deleteExpired(days, now)).toBe(3);
    expect(trashIds()).toEqual(["b-kept", "e-stray-file"]);
    expect(store.version).toBe(1);
    expect(await store.deleteExpired(days, now)).toBe(0);
    expect(store.version).toBe(1);
    const left = (deletedMs: number) => trash.trashDaysLeft({ deletedMs }, days, now);
    expect([left(now), left(now - age + 1), left(now - age), left(now - age - trash.DAY_MS)]).toEqual([30, 1, 0, 0]);
  });

  it("deletes one item or all, telling the listeners", async () => {
    put("Scripts/a.txt");
    put("Scripts/b.txt");
    const a = await store.trash("Scripts/a.txt");
    await store.trash("Scripts/b.txt");
    await store.deleteForGood(a.id);
    expect(trashIds().length).toBe(1);
    await store.emptyTrash();
    expect(has("Trash")).toBe(false);
    expect(events.slice(2)).toEqual([{ kind: "purged", id: a.id }, { kind: "purged" }]);
  });
});

describe("saving", () => {
  const MiB = 1 << 20;
  /** A file-like source that isn't a Blob: slices made on demand. */
  const source = (size: number, failAt?: number) => ({
    size,
    slice: (start: number, end: number) => {
      if (failAt !== undefined && start >= failAt) throw new Error("The source went away.");
      return Uint8Array.from({ length: end - start }, (_, i) => (start + i) & 255);
    },
  });

  it("streams file-like sources in 4 MiB slices into a part file, then into place", async () => {
    const seen: boolean[] = [];
    const path = store.saveFile("Recordings/Video", "big.bin", {
      ...source(9 * MiB),
      slice: (start: number, end: number) => {
        seen.push(store.writing.has("Recordings/Video/big.bin"));
        return source(9 * MiB).slice(start, end);
      },
    });
    expect(await path).toBe("Recordings/Video/big.bin");
    const back = readFileSync(files.abs("Recordings/Video/big.bin"));
    expect([back.length, back[5 * MiB + 3], seen]).toEqual([9 * MiB, (5 * MiB + 3) & 255, [true, true, true]]);
    expect(files.calls.filter((c) => c.cmd === "plugin:fs|write").length).toBe(3);
    expect([names("Recordings/Video"), store.writing.size, store.version]).toEqual([["big.bin"], 0, 1]);
    expect(await store.saveFile("Recordings/Video", "big.bin", new Blob(["small"]))).toBe("Recordings/Video/big (2).bin");
  });

  it("leaves nothing behind when a slice fails, and still tells the windows", async () => {
    await expect(store.saveFile("Recordings/Audio", "cut.wav", source(10 * MiB, 8 * MiB))).rejects.toThrow("The source went away.");
    files.failNext("plugin:fs|write", "Couldn't write: No space left on device");
    await expect(store.saveFile("Recordings/Audio", "cut.wav", source(MiB))).rejects.toBe("Couldn't write: No space left on device");
    expect([has("Recordings/Audio") ? names("Recordings/Audio") : [], store.writing.size, store.version, files.openHandles()]).toEqual([[], 0, 2, 0]);
  });

  it("keeps a writer's path in `writing` until it closes", async () => {
    put("Recordings/Video/rec.webm");
    const { path, writer } = await store.openWriter("Recordings/Video", "rec.webm");
    expect([path, [...store.writing]]).toEqual(["Recordings/Video/rec (2).webm", ["Recordings/Video/rec (2).webm"]]);
    await writer.write(new Blob(["chunk1"]));
    await writer.write(new Blob(["chunk2"]));
    await writer.close();
    expect([read(path), store.writing.size, store.version]).toEqual(["chunk1chunk2", 0, 2]);
  });
});

describe("swapIn", () => {
  it("replaces a file of the same type in place through a backup, keeping its side files", async () => {
    put("Recordings/Video/take.webm", "old");
    put("Recordings/Video/take.webm.captions.vtt");
    put("Recordings/Video/take.camera.finalizing.webm", "new");
    expect(await store.swapIn("Recordings/Video/take.webm", "Recordings/Video/take.camera.finalizing.webm")).toBe("Recordings/Video/take.webm");
    expect([names("Recordings/Video"), read("Recordings/Video/take.webm"), events]).toEqual([["take.webm", "take.webm.captions.vtt"], "new", []]);
  });

  it("gives a new type the old stem and the old file's side files", async () => {
    put("Recordings/Video/take.webm", "old");
    put("Recordings/Video/take.webm.transcript.json");
    put("Recordings/Video/take.webm.link.json");
    put("Recordings/Video/take.mp4", "someone else's");
    put("Recordings/Video/take.camera.finalizing.MP4", "new");
    const target = await store.swapIn("Recordings/Video/take.webm", "Recordings/Video/take.camera.finalizing.MP4");
    expect(target).toBe("Recordings/Video/take (2).mp4");
    expect(names("Recordings/Video")).toEqual(["take (2).mp4", "take (2).mp4.link.json", "take (2).mp4.transcript.json", "take.mp4"]);
    expect(events).toEqual([{ kind: "moved", from: "Recordings/Video/take.webm", to: target }]);
  });

  it("puts the new file under a free name when the old one is gone", async () => {
    put("Recordings/Video/x.finalizing.mp4", "new");
    expect(await store.swapIn("Recordings/Video/x.mp4", "Recordings/Video/x.finalizing.mp4")).toBe("Recordings/Video/x.mp4");
    expect(read("Recordings/Video/x.mp4")).toBe("new");
  });

  it("puts the old file back when the new one can't take its place", async () => {
    put("Recordings/Video/take.webm", "old");
    put("Recordings/Video/take.webm.finalizing.webm", "new");
    files.failNext("plugin:fs|rename", "Couldn't rename: Input/output error", (args) => String((args as { oldPath?: string }).oldPath).endsWith(".finalizing.webm"));
    await expect(store.swapIn("Recordings/Video/take.webm", "Recordings/Video/take.webm.finalizing.webm")).rejects.toBe("Couldn't rename: Input/output error");
    expect([names("Recordings/Video"), read("Recordings/Video/take.webm"), store.version]).toEqual([["take.webm", "take.webm.finalizing.webm"], "old", 0]);
  });
});

describe("windows", () => {
  it("raise their version once for every change, their own or another window's, and list again", async () => {
    const prompter = (await page("prompter")).libraryStore;
    await Promise.all([store.ready(), prompter.ready()]);
    prompter.navigateTo("Scripts");
    store.navigateTo("Scripts");
    await store.createScript("Hello");
    await vi.waitFor(() => expect(prompter.entries.map((e) => e.name)).toEqual(["Hello.txt"]));
    expect([store.version, prompter.version]).toEqual([1, 1]);
    await prompter.writeText("Scripts/Hello.txt", "hi");
    await vi.waitFor(() => expect(store.version).toBe(2));
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect([store.version, prompter.version]).toEqual([2, 2]);
  });
});
