// The library's disk backend and trash over the real program's files plugin:
// the TypeScript runs here, and every command it sends goes to the main page's
// IPC through the WebDriver session (a test adapter: bytes travel as base64).
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { DiskLibrary, type Invoke } from "../../web/library/disk-library";
import { uniquePath } from "../../web/library/library";
import { revealFile } from "../../web/library/recovery";
import { deleteExpiredItems, listTrash, restoreItem, trashItem, DAY_MS } from "../../web/library/trash";
import { App, until } from "./driver";

let app: App;
let root: string;
let lib: DiskLibrary;
const abs = (path: string) => join(root, path);
const put = (path: string, content = path) => {
  mkdirSync(dirname(abs(path)), { recursive: true });
  writeFileSync(abs(path), content);
};
const names = (folder: string) => readdirSync(abs(folder)).sort();

/** TEST ADAPTER: the page's invoke, reached from here. */
function pageInvoke(app: App): Invoke {
  return async <T>(cmd: string, args?: unknown, options?: { headers?: Record<string, string> }): Promise<T> => {
    const raw = args instanceof Uint8Array;
    const answer = await app.run<{ base64?: string; value?: unknown }>(
      `
      const [cmd, given, raw, headers] = args;
      const sent = raw ? Uint8Array.from(atob(given), (c) => c.charCodeAt(0)) : given;
      const result = await ipc.invoke(cmd, sent, headers || undefined);
      if (!(result instanceof ArrayBuffer)) return { value: result };
      let text = "";
      const bytes = new Uint8Array(result);
      for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return { base64: btoa(text) };`,
      cmd,
      raw ? Buffer.from(args).toString("base64") : (args ?? {}),
      raw,
      options?.headers ?? null,
    );
    if (answer.base64 === undefined) return answer.value as T;
    const bytes = Buffer.from(answer.base64, "base64");
    return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as T;
  };
}

beforeAll(async () => {
  app = await App.start();
  await until("main", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }));
  root = join(app.home, "data/com.nordquill.velmora/library");
  lib = new DiskLibrary({ invoke: pageInvoke(app) });
});
afterAll(async () => app?.stop());

describe("the library over the real files plugin", () => {
  it("lists visible entries, reads ranges past the end and writes slices", async () => {
    put("Recordings/Video/talk.mp4", "0123456789");
    put("Recordings/Video/talk.mp4.transcript.json", "{}");
    put("Recordings/Video/.talk - Screen.webm");
    mkdirSync(abs("Trash"), { recursive: true });
    expect((await lib.list("Recordings/Video")).map((e) => [e.name, e.kind, e.sizeBytes])).toEqual([["talk.mp4", "file", 10]]);
    // The main page's library sidebar may have made the other standard folders by now; the trash stays out of the listing.
    expect((await lib.list("")).map((e) => e.name).filter((name) => name !== "Projects" && name !== "Scripts")).toEqual(["Recordings"]);
    expect(await lib.list("Nowhere")).toEqual([]);
    const reader = await lib.openReader("Recordings/Video/talk.mp4");
    expect(Buffer.from(await reader.read(7, 100)).toString()).toBe("789");
    await reader.close();
    const writer = await lib.openWriter("Recordings/Audio/rec.webm");
    await writer.write(new Blob(["one "]));
    await writer.write(new Blob(["two"]));
    await writer.close();
    expect(readFileSync(abs("Recordings/Audio/rec.webm"), "utf8")).toBe("one two");
    expect(await uniquePath("Recordings/Audio/REC.webm", { lib })).toBe("Recordings/Audio/REC.webm");
    expect(await uniquePath("Recordings/Audio/rec.webm", { lib })).toBe("Recordings/Audio/rec (2).webm");
    expect(await lib.freeSpace()).toBeGreaterThan(0);
  });

  it("trashes with side files, restores into a missing folder and expires", async () => {
    put("Scripts/Drafts/a.md", "draft");
    put("Scripts/Drafts/a.md.link.json", "{}");
    const now = Date.now();
    const item = await trashItem(lib, "Scripts/Drafts/a.md", now);
    expect(names(`Trash/${item.id}/item`)).toEqual(["a.md", "a.md.link.json"]);
    expect(JSON.parse(readFileSync(abs(`Trash/${item.id}/trashed.json`), "utf8"))).toEqual({ id: item.id, path: "Scripts/Drafts/a.md", section: "scripts", kind: "file", deletedMs: now });
    rmSync(abs("Scripts/Drafts"), { recursive: true });
    expect((await listTrash(lib)).map((i) => i.id)).toEqual([item.id]);
    expect(await restoreItem(lib, item.id)).toBe("Scripts/Drafts/a.md");
    expect(names("Scripts/Drafts")).toEqual(["a.md", "a.md.link.json"]);
    await expect(trashItem(lib, "Scripts/Drafts/a.md.link.json", now)).rejects.toThrow('"a.md.link.json" isn\'t there any more.');

    const old = await trashItem(lib, "Scripts/Drafts/a.md", now - 30 * DAY_MS);
    expect(await deleteExpiredItems(lib, 30, now - 1)).toBe(0);
    expect(await deleteExpiredItems(lib, 30, now)).toBe(1);
    expect(existsSync(abs(`Trash/${old.id}`))).toBe(false);
  });

  it("reveals a hidden take file under a free name with its side files", async () => {
    put("Recordings/Video/Takes/.Intro - Camera.webm");
    put("Recordings/Video/Takes/.Intro - Camera.webm.captions.vtt");
    put("Recordings/Video/Takes/Intro - Camera.webm");
    expect(await revealFile(lib, "Recordings/Video/Takes/.Intro - Camera.webm")).toBe("Recordings/Video/Takes/Intro - Camera (2).webm");
    expect(names("Recordings/Video/Takes")).toEqual(["Intro - Camera (2).webm", "Intro - Camera (2).webm.captions.vtt", "Intro - Camera.webm"]);
  });

  it("passes the plugin's refusals through", async () => {
    await expect(lib.rename("Recordings/Video/none.mp4", "Recordings/Video/x.mp4")).rejects.toThrow(/^Couldn't rename .*none\.mp4 to .*x\.mp4: No such file or directory$/);
    await expect(lib.readText("../../../outside.txt")).rejects.toThrow("forbidden path: ../../../outside.txt");
  });
});
