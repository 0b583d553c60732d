/// <reference types="node" />
// @vitest-environment node
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { readRangeBlob } from "./backend";
import { DiskLibrary } from "./disk-library";
import { uniquePath } from "./library";
import { NodeFilesAdapter } from "./testing/node-files-adapter";

let files: NodeFilesAdapter;
let lib: DiskLibrary;
const put = (path: string, content: string | Uint8Array = "x") => {
  mkdirSync(dirname(files.abs(path)), { recursive: true });
  writeFileSync(files.abs(path), content);
};
const bytes = (n: number) => Uint8Array.from({ length: n }, (_, i) => (i * 7 + (i >> 12)) & 255);
const MiB = 1 << 20;
// Large arrays compare as buffers: element-wise comparison would take seconds.
const same = (a: Uint8Array, b: Uint8Array) => Buffer.from(a.buffer, a.byteOffset, a.byteLength).equals(Buffer.from(b.buffer, b.byteOffset, b.byteLength));

beforeEach(() => {
  files = new NodeFilesAdapter();
  lib = new DiskLibrary({ invoke: files.invoker() });
});
afterEach(() => files.dispose());

describe("the disk library over real folders", () => {
  it("lists visible entries with their status, and nothing for a missing folder", async () => {
    put("Recordings/Video/talk.mp4", "12345");
    put("Recordings/Video/talk.mp4.transcript.json", "{}");
    put("Recordings/Video/.take - Screen.webm");
    put("Recordings/Video/talk.mp4.finalizing.mp4");
    mkdirSync(files.abs("Recordings/Video/Talks"));
    mkdirSync(files.abs("Trash"));
    const listed = await lib.list("Recordings//Video/");
    expect(listed.map(({ name, path, kind, sizeBytes }) => ({ name, path, kind, sizeBytes }))).toEqual([
      { name: "Talks", path: "Recordings/Video/Talks", kind: "dir", sizeBytes: undefined },
      { name: "talk.mp4", path: "Recordings/Video/talk.mp4", kind: "file", sizeBytes: 5 },
    ]);
    for (const entry of listed) expect(entry.modifiedMs).toBeGreaterThan(Date.now() - 60_000);
    expect((await lib.list("")).map((e) => e.name)).toEqual(["Recordings"]);
    expect(await lib.list("Nowhere/At/All")).toEqual([]);
  });

  it.each([
    ["whole", Infinity],
    ["in short pieces", 256 * 1024 + 3],
  ])("reads ranges, giving only what there is past the end, when the plugin answers %s", async (_, most) => {
    const content = bytes(3 * MiB + 5);
    put("a.bin", content);
    const invoke = files.invoker();
    // A plugin may answer fewer bytes than asked: the reader asks again until the range is full.
    lib = new DiskLibrary({
      invoke: (cmd, args, options) => invoke(cmd, cmd === "plugin:fs|read" ? { ...(args as object), len: Math.min(most, (args as { len: number }).len) } : args, options),
    });
    const reader = await lib.openReader("a.bin");
    expect(reader.size).toBe(content.length);
    // Overlapping calls: each seek must stay with its own read.
    const [head, middle, tail] = await Promise.all([reader.read(0, 10), reader.read(MiB, 2 * MiB), reader.read(3 * MiB, 4 * MiB)]);
    expect(head).toEqual(content.slice(0, 10));
    expect(same(middle, content.slice(MiB, 2 * MiB))).toBe(true);
    expect(same(tail, content.slice(3 * MiB))).toBe(true);
    const blob = await readRangeBlob(reader, 5, MiB + 7);
    expect(same(new Uint8Array(await blob.arrayBuffer()), content.slice(5, MiB + 7))).toBe(true);
    await reader.close();
    expect(files.openHandles()).toBe(0);
  });

  it("writes blobs whole through a hidden part file, and reads them back in slices", async () => {
    const big = bytes(9 * MiB + 3);
    await lib.writeBlob("Recordings/Video/New/big.bin", new Blob([big]));
    await lib.writeBlob("Scripts/small.txt", new Blob(["hello"]));
    expect(same(readFileSync(files.abs("Recordings/Video/New/big.bin")), big)).toBe(true);
    expect(readdirSync(files.abs("Recordings/Video/New"))).toEqual(["big.bin"]);
    expect(same(new Uint8Array(await (await lib.readBlob("Recordings/Video/New/big.bin")).arrayBuffer()), big)).toBe(true);
    expect(await lib.readText("Scripts/small.txt")).toBe("hello");
    // Slices, not the whole file, crossed the bridge.
    expect(files.calls.filter((c) => c.cmd === "plugin:fs|write").length).toBe(3);
    expect(files.calls.filter((c) => c.cmd === "plugin:fs|read_file").length).toBe(0);
  });

  it("leaves the old file and no part file when a large write fails", async () => {
    put("Recordings/Audio/take.wav", "old");
    let slices = 0;
    files.failNext("plugin:fs|write", "Couldn't write: No space left on device", () => ++slices === 2);
    await expect(lib.writeBlob("Recordings/Audio/take.wav", new Blob([bytes(6 * MiB)]))).rejects.toBe("Couldn't write: No space left on device");
    expect(readdirSync(files.abs("Recordings/Audio"))).toEqual(["take.wav"]);
    expect(readFileSync(files.abs("Recordings/Audio/take.wav"), "utf8")).toBe("old");
    expect(files.openHandles()).toBe(0);
  });

  it("appends writer blobs in order, even when not awaited one by one", async () => {
    const { writer, parts } = { writer: await lib.openWriter("Recordings/Video/rec.webm"), parts: [bytes(5 * MiB), bytes(10), bytes(MiB)] };
    await Promise.all(parts.map((part) => writer.write(new Blob([part]))));
    await writer.close();
    const back = new Uint8Array(readFileSync(files.abs("Recordings/Video/rec.webm")));
    expect(back.length).toBe(6 * MiB + 10);
    expect(back.subarray(5 * MiB, 5 * MiB + 10)).toEqual(parts[1]);
    // Opening again empties the file.
    await (await lib.openWriter("Recordings/Video/rec.webm")).close();
    expect(readFileSync(files.abs("Recordings/Video/rec.webm")).length).toBe(0);
  });

  it("passes storage failures through as the plugin words them", async () => {
    await expect(lib.rename("nothing.mp4", "else.mp4")).rejects.toMatch(/^Couldn't rename .*nothing\.mp4 to .*else\.mp4: No such file or directory$/);
    await expect(lib.remove("nothing.mp4")).rejects.toMatch(/^Couldn't remove .*: No such file or directory$/);
  });

  it("gives asset URLs that never repeat, and the free space", async () => {
    put("Recordings/Video/My talk #1.mp4");
    const first = await lib.mediaUrl("Recordings/Video/My talk #1.mp4");
    const second = await lib.mediaUrl("Recordings/Video/My talk #1.mp4");
    const n = Number(/\?v=(\d+)$/.exec(first.url)?.[1]);
    expect(first.url).toBe(`asset://localhost/${encodeURIComponent(files.abs("Recordings/Video/My talk #1.mp4"))}?v=${n}`);
    expect(second.url).toBe(first.url.replace(/\d+$/, String(n + 1)));
    expect(await lib.freeSpace()).toBeGreaterThan(0);
    expect(await lib.absolutePath("Scripts/a.md")).toBe(files.abs("Scripts/a.md"));
  });
});

describe("error texts", () => {
  it.each([
    ["reading a file that is gone", (l: DiskLibrary) => l.readText("Scripts/New script.txt"), "Couldn't read Scripts/New script.txt: "],
    ["renaming a file that is gone", (l: DiskLibrary) => l.rename("Scripts/a.txt", "Scripts/b.txt"), "Couldn't rename Scripts/a.txt to Scripts/b.txt: "],
  ])("name library paths, never the absolute ones, when %s", async (_, work, start) => {
    await lib.list("");
    mkdirSync(files.abs("Scripts"), { recursive: true });
    const error = await work(lib).then(
      () => "no error",
      (e: unknown) => (e instanceof Error ? e.message : String(e)),
    );
    expect(error.startsWith(start), error).toBe(true);
    expect(error).not.toContain(files.abs(""));
  });
});

describe("uniquePath", () => {
  it("numbers taken names before the extension, lower-casing it, or after a folder's whole name", async () => {
    put("Scripts/Notes.TXT");
    put("Scripts/Notes (2).txt");
    put("Recordings/Video/My.Takes/a");
    const cases: [string, boolean, string][] = [
      ["Scripts/Free.txt", false, "Scripts/Free.txt"],
      ["Scripts/Notes.TXT", false, "Scripts/Notes (3).txt"],
      ["Recordings/Video/My.Takes", true, "Recordings/Video/My.Takes (2)"],
      ["Recordings/Video/My.Takes", false, "Recordings/Video/My (2).takes"],
    ];
    for (const [path, folder, unique] of cases) expect(await uniquePath(path, { folder, lib }), path).toBe(unique);
  });
});
