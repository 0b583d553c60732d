/// <reference types="node" />
import { mkdtempSync, rmSync } from "node:fs";
import { mkdir, readdir, readFile, rename, rm, stat, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { MarkName, ScriptBlock, TextRun } from "./model";
import { saveScript, type ScriptPathSetting, type ScriptStore } from "./save";
import { scriptBlocks } from "./stored";

/** The library store's file operations over a real folder. */
class FolderStore implements ScriptStore {
  failWrites = false;
  moved: Array<[string, string]> = [];
  constructor(readonly root: string) {}
  private abs(path: string) {
    return join(this.root, path);
  }
  async exists(path: string) {
    return stat(this.abs(path)).then(
      () => true,
      () => false,
    );
  }
  async readText(path: string) {
    return readFile(this.abs(path), "utf8");
  }
  async writeText(path: string, text: string) {
    if (this.failWrites) throw new Error("No space left on device");
    await mkdir(dirname(this.abs(path)), { recursive: true });
    await writeFile(this.abs(path), text);
  }
  async rename(from: string, to: string) {
    await rename(this.abs(from), this.abs(to));
  }
  async remove(path: string) {
    await rm(this.abs(path));
  }
  movedElsewhere(from: string, to: string) {
    this.moved.push([from, to]);
  }
  async files(folder: string) {
    return (await readdir(this.abs(folder))).sort();
  }
}

const r = (text: string, ...marks: MarkName[]): TextRun => ({ text, marks });
const plain: ScriptBlock[] = [{ type: "paragraph", runs: [r("Just words.")] }];
const formatted: ScriptBlock[] = [
  { type: "heading", level: 1, runs: [r("Intro")] },
  { type: "paragraph", runs: [r("Say it "), r("loud", "bold"), r(".")] },
];

describe("saveScript", () => {
  let root: string;
  let store: FolderStore;
  let chosen: string | null;
  const prompter: ScriptPathSetting = { get: () => chosen, set: (p) => void (chosen = p) };

  beforeEach(async () => {
    root = mkdtempSync(join(tmpdir(), "velmora-scripts-"));
    store = new FolderStore(root);
    await store.writeText("Scripts/talk.txt", "Old words.\n");
    chosen = "Scripts/talk.txt";
  });
  afterEach(() => rmSync(root, { recursive: true, force: true }));

  it("writes an unformatted script as plain text in place", async () => {
    expect(await saveScript("Scripts/talk.txt", plain, { store, prompter })).toBe("Scripts/talk.txt");
    expect(await store.readText("Scripts/talk.txt")).toBe("Just words.\n");
    expect(chosen).toBe("Scripts/talk.txt");
  });

  it("moves a formatted .txt script to .md, and the prompter's script follows", async () => {
    const path = await saveScript("Scripts/talk.txt", formatted, { store, prompter });
    expect(path).toBe("Scripts/talk.md");
    expect(await store.files("Scripts")).toEqual(["talk.md"]);
    expect(scriptBlocks(await store.readText(path), path)).toEqual(formatted);
    expect(chosen).toBe("Scripts/talk.md");
    expect(store.moved).toEqual([["Scripts/talk.txt", "Scripts/talk.md"]]);
  });

  it("picks a free .md name beside the old file", async () => {
    await store.writeText("Scripts/talk.md", "other");
    await store.writeText("Scripts/talk (2).md", "other");
    chosen = "Scripts/other.md";
    expect(await saveScript("Scripts/talk.txt", formatted, { store, prompter })).toBe("Scripts/talk (3).md");
    expect(await store.readText("Scripts/talk.md")).toBe("other");
    expect(chosen).toBe("Scripts/other.md");
  });

  it("loses nothing when the write fails", async () => {
    store.failWrites = true;
    await expect(saveScript("Scripts/talk.txt", formatted, { store, prompter })).rejects.toThrow("No space left");
    expect(await store.files("Scripts")).toEqual(["talk.txt"]);
    expect(await store.readText("Scripts/talk.txt")).toBe("Old words.\n");
    expect(chosen).toBe("Scripts/talk.txt");
  });

  it("keeps Markdown scripts Markdown even without formatting", async () => {
    await store.writeText("Scripts/notes.markdown", "x");
    expect(await saveScript("Scripts/notes.markdown", plain, { store })).toBe("Scripts/notes.markdown");
    expect(await store.readText("Scripts/notes.markdown")).toBe("Just words.\n");
  });
});
