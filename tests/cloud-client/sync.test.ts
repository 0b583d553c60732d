import { existsSync, readFileSync, readdirSync, rmSync, utimesSync, writeFileSync } from "node:fs";
import { mkdir, writeFile } from "node:fs/promises";
import { dirname } from "node:path";
import WebSocketClient from "ws";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { loadPage } from "../../web/library/testing/load-page";
import { NodeFilesAdapter } from "../../web/library/testing/node-files-adapter";
import { CloudService } from "../servers/cloud-service";
import { installWebStorage, signUp } from "./support";

// The library sync of two desktop devices over real folders, against the real service: each
// device is its own page (its own modules) over its own library folder, signed in to one account.

type Page = typeof import("./sync-page");

const mib = 1024 * 1024;
let cloud: CloudService;
let account = "";
let accounts = 0;
const devices: Device[] = [];

/** A device's library folder whose keychain holds the account's token. */
class Keyed extends NodeFilesAdapter {
  keychain: string | null = null;
  override async invoke(label: string, cmd: string, args: never, headers: Record<string, string>): Promise<unknown> {
    if (cmd === "session_token_get") return this.keychain;
    if (cmd === "session_token_set") {
      this.keychain = (args as { token: string }).token;
      return null;
    }
    if (cmd === "session_token_delete") return null;
    return super.invoke(label, cmd, args, headers);
  }
}

interface Device {
  files: Keyed;
  page: Page;
  name: string;
}

async function device(name: string): Promise<Device> {
  const files = new Keyed();
  vi.stubEnv("VITE_VELMORA_CLOUD", cloud.origin);
  const page = await loadPage<Page>(files, "main", "../../../tests/cloud-client/sync-page");
  page.updateSettings({ deviceName: name, syncNew: true });
  expect(await page.accountStore.signIn(account, "correct horse")).toBe("in");
  expect(page.accountStore.signedIn).toBe(true);
  await page.libraryStore.ready();
  const d = { files, page, name };
  devices.push(d);
  return d;
}

/** Writes a library file straight to the folder, dated `secondsAgo` back (settled unless 0). */
async function put(d: Device, path: string, text: string, secondsAgo = 60): Promise<void> {
  const abs = d.files.abs(path);
  await mkdir(dirname(abs), { recursive: true });
  await writeFile(abs, text);
  const when = new Date(Date.now() - secondsAgo * 1000);
  utimesSync(abs, when, when);
}

const read = (d: Device, path: string) => readFileSync(d.files.abs(path), "utf8");
const has = (d: Device, path: string) => existsSync(d.files.abs(path));

/** Every file under the synced folders of a device, path → text. */
function contents(d: Device): Record<string, string> {
  const out: Record<string, string> = {};
  for (const root of ["Scripts", "Recordings", "Projects"]) {
    const abs = d.files.abs(root);
    if (!existsSync(abs)) continue;
    for (const entry of readdirSync(abs, { recursive: true, withFileTypes: true }))
      if (entry.isFile()) {
        const full = `${entry.parentPath}/${entry.name}`;
        out[full.slice(d.files.abs("").length + 1)] = readFileSync(full, "utf8");
      }
  }
  return out;
}

/** Runs the devices in turn until a round changes nothing and nothing waits to be sent. */
async function settle(...list: Device[]): Promise<void> {
  const end = Date.now() + 30_000;
  for (let before = ""; ; ) {
    for (const d of list) await d.page.syncEngine.run();
    for (const d of list) expect(d.page.syncEngine.error, d.name).toBeNull();
    const now = JSON.stringify(list.map(contents));
    // Queued uploads and operations, and a run a device put off (a file written a moment ago
    // settles first, and its side files go up with it).
    const waiting = list.some(
      (d) => Object.keys(d.page.syncEngine.state?.want ?? {}).length > 0 || (d.page.syncEngine.state?.ops.length ?? 0) > 0 || d.page.syncEngine.scheduledAt > Date.now(),
    );
    if (now === before && !waiting) return;
    if (Date.now() > end) throw new Error(`the devices never settled: ${now} ${JSON.stringify(list.map((d) => d.page.syncEngine.state))}`);
    before = now;
    // Files written a moment ago wait until they settle.
    if (waiting) await new Promise((r) => setTimeout(r, 500));
  }
}

beforeAll(async () => {
  installWebStorage();
  const storage = globalThis as unknown as Record<string, unknown>;
  storage["__VELMORA_TARGET__"] = "linux";
  storage["window"] = globalThis;
  storage["addEventListener"] = () => {};
  storage["removeEventListener"] = () => {};
  // Node 20 has no WebSocket of its own.
  storage["WebSocket"] ??= WebSocketClient;
  cloud = await CloudService.start({ mail: false, config: { limits: { storageBytes: 64 * mib } } });
});
beforeEach(async () => {
  // Each test on an account of its own, so no test sees another's files.
  account = `ann${++accounts}@example.com`;
  await signUp(cloud.origin, account, { agree: true });
});
afterEach(async () => {
  for (const d of devices.splice(0)) {
    d.page.syncEngine.stop();
    await d.files.dispose();
  }
});
afterAll(async () => {
  await cloud?.stop();
  vi.unstubAllEnvs();
});

describe("two desktop devices on one account", () => {
  it("a library that was there before stays local; new files reach the other device", async () => {
    const desk = await device("Desk");
    await put(desk, "Scripts/old.txt", "before sync");
    await desk.page.syncEngine.run();
    await put(desk, "Scripts/new.txt", "after sync");
    const laptop = await device("Laptop");
    await settle(desk, laptop);
    expect(read(laptop, "Scripts/new.txt")).toBe("after sync");
    expect(has(laptop, "Scripts/old.txt")).toBe(false);
    expect(desk.page.syncEngine.statusOf("Scripts/new.txt")).toEqual({ kind: "synced" });
    expect(desk.page.syncEngine.statusOf("Scripts/old.txt")).toEqual({ kind: "local" });
  });

  it("edits on both keep both copies: the newer keeps the name, the other carries its device's name", async () => {
    const desk = await device("Desk");
    const laptop = await device("Laptop");
    await desk.page.syncEngine.run();
    await laptop.page.syncEngine.run();
    await put(desk, "Scripts/a.txt", "first");
    await put(desk, "Projects/p.project.json", "{}");
    await settle(desk, laptop);
    expect(read(laptop, "Scripts/a.txt")).toBe("first");

    await put(desk, "Scripts/a.txt", "desk's edit", 30);
    await put(laptop, "Scripts/a.txt", "laptop's edit", 20); // the newer
    await put(desk, "Projects/p.project.json", '{"desk":1}', 30);
    await put(laptop, "Projects/p.project.json", '{"laptop":1}', 20);
    await desk.page.syncEngine.run();
    await settle(laptop, desk);
    for (const d of [desk, laptop]) {
      expect(read(d, "Scripts/a.txt"), d.name).toBe("laptop's edit");
      expect(read(d, "Scripts/a (from Desk).txt"), d.name).toBe("desk's edit");
      expect(read(d, "Projects/p (from Desk).project.json"), d.name).toBe('{"desk":1}');
      expect(d.page.syncEngine.statusOf("Scripts/a (from Desk).txt")).toEqual({ kind: "synced" });
    }
    expect(contents(desk)).toEqual(contents(laptop));
  });

  it("moves, trash and restore reach the other device, and keep local removes the cloud copy", async () => {
    const desk = await device("Desk");
    const laptop = await device("Laptop");
    await desk.page.syncEngine.run();
    await laptop.page.syncEngine.run();
    await put(desk, "Scripts/m.txt", "moving");
    await put(desk, "Scripts/t.txt", "trashing");
    await put(desk, "Scripts/k.txt", "keeping");
    await settle(desk, laptop);
    await desk.page.libraryStore.createFolder("Scripts", "Sub");
    await desk.page.libraryStore.move("Scripts/m.txt", "Scripts/Sub");
    await desk.page.libraryStore.trash("Scripts/t.txt");
    await desk.page.syncEngine.keepLocal(["Scripts/k.txt"]);
    await settle(desk, laptop);
    expect(read(laptop, "Scripts/Sub/m.txt")).toBe("moving");
    expect(has(laptop, "Scripts/m.txt")).toBe(false);
    expect(has(laptop, "Scripts/t.txt")).toBe(false);
    expect((await laptop.page.libraryStore.listTrash()).map((i) => i.path)).toContain("Scripts/t.txt");
    // Kept local on the desk: gone from the cloud, so the laptop keeps its copy as local.
    expect(read(desk, "Scripts/k.txt")).toBe("keeping");
    expect(laptop.page.syncEngine.statusOf("Scripts/k.txt")).toEqual({ kind: "local" });

    // Restored from the desk's trash: back in the cloud, and so on the laptop.
    const trashed = (await desk.page.libraryStore.listTrash()).find((i) => i.path === "Scripts/t.txt")!;
    await desk.page.libraryStore.restore(trashed.id);
    await settle(desk, laptop);
    expect(read(laptop, "Scripts/t.txt")).toBe("trashing");
    expect(desk.page.syncEngine.statusOf("Scripts/t.txt")).toEqual({ kind: "synced" });
  });

  it("stops instead of deleting when most tracked files vanish, and deletes a few", async () => {
    const desk = await device("Desk");
    const laptop = await device("Laptop");
    await desk.page.syncEngine.run();
    await laptop.page.syncEngine.run();
    for (let i = 0; i < 10; i++) await put(desk, `Scripts/f${i}.txt`, `file ${i}`);
    await settle(desk, laptop);
    for (let i = 0; i < 6; i++) rmSync(desk.files.abs(`Scripts/f${i}.txt`));
    await desk.page.syncEngine.run();
    expect(desk.page.syncEngine.error).toBe(desk.page.WAITING_TEXT.replace(/\.$/, ""));
    // 5 of 10: deleted in the cloud, and so on the other device.
    await put(desk, "Scripts/f0.txt", "file 0");
    await desk.page.syncEngine.run();
    expect(desk.page.syncEngine.error).toBeNull();
    await settle(desk, laptop);
    expect(Object.keys(contents(laptop)).sort()).toEqual(Object.keys(contents(desk)).sort());
    expect(has(laptop, "Scripts/f2.txt")).toBe(false);
  });

  it("keeps a change that failed to apply and applies it on a later pass", async () => {
    const desk = await device("Desk");
    const laptop = await device("Laptop");
    await desk.page.syncEngine.run();
    await laptop.page.syncEngine.run();
    await put(desk, "Scripts/r.txt", "one");
    await settle(desk, laptop);
    await put(desk, "Scripts/r.txt", "two", 30);
    await desk.page.syncEngine.run();
    laptop.files.failNext("plugin:fs|rename", "the disk refused", (args) => String((args as { oldPath?: string })?.oldPath).endsWith(".download"));
    await laptop.page.syncEngine.run();
    expect(read(laptop, "Scripts/r.txt")).toBe("one");
    expect(laptop.page.syncEngine.statusOf("Scripts/r.txt")).toMatchObject({ kind: "problem" });
    expect(readdirSync(laptop.files.abs("Scripts")).filter((n) => n.endsWith(".download"))).toEqual([]);
    await laptop.page.syncEngine.run();
    expect(read(laptop, "Scripts/r.txt")).toBe("two");
    expect(laptop.page.syncEngine.statusOf("Scripts/r.txt")).toEqual({ kind: "synced" });
  });

  it("an edit made while a newer version downloads is kept, and the download becomes the other device's copy", async () => {
    const desk = await device("Desk");
    const laptop = await device("Laptop");
    await desk.page.syncEngine.run();
    await laptop.page.syncEngine.run();
    await put(desk, "Scripts/e.txt", "one");
    await settle(desk, laptop);
    await put(desk, "Scripts/e.txt", "desk's two", 30);
    await desk.page.syncEngine.run();
    // The laptop's user edits the file just as the download starts writing.
    laptop.files.failNext("file_download", "unused", (args) => {
      if (!String((args as { path?: string })?.path).endsWith("/e.txt")) return false;
      writeFileSync(laptop.files.abs("Scripts/e.txt"), "laptop's edit");
      return false;
    });
    await settle(laptop, desk);
    for (const d of [desk, laptop]) {
      expect(read(d, "Scripts/e.txt"), d.name).toBe("laptop's edit");
      expect(read(d, "Scripts/e (from Desk).txt"), d.name).toBe("desk's two");
    }
  });

  // The laptop holds the desk's new files as cloud-only and fetches them on its own; meanwhile its
  // user (or the app) writes a file of the same name. That file is never replaced: it keeps the
  // name and goes up as the next version; a media file's download stays as the desk's copy.
  it.each([
    { what: "a script", path: "Scripts/n.txt", copy: "Scripts/n (from Desk).txt" },
    { what: "a side file", path: "Scripts/talk.mp4.transcript.json", copy: null },
  ])("$what made at a cloud-only path while its download runs is kept", async ({ path, copy }) => {
    const desk = await device("Desk");
    const laptop = await device("Laptop");
    await desk.page.syncEngine.run();
    await laptop.page.syncEngine.run();
    await put(desk, "Scripts/talk.mp4", "video");
    await put(desk, path, "the desk's");
    await desk.page.syncEngine.run();
    expect(desk.page.syncEngine.statusOf(path)).toEqual({ kind: "synced" });
    let made = false;
    laptop.files.failNext("file_download", "unused", (args) => {
      if (made || !String((args as { path?: string })?.path).endsWith(`/${path}`)) return false;
      made = true;
      const abs = laptop.files.abs(path);
      writeFileSync(abs, "the laptop's own");
      const before = new Date(Date.now() - 10_000);
      utimesSync(abs, before, before);
      return false;
    });
    await settle(laptop, desk);
    expect(made).toBe(true);
    for (const d of [desk, laptop]) {
      expect(read(d, path), d.name).toBe("the laptop's own");
      if (copy) expect(read(d, copy), d.name).toBe("the desk's");
      expect(Object.keys(contents(d)).sort(), d.name).toEqual(["Scripts/talk.mp4", path, ...(copy ? [copy] : [])].sort());
      expect(readdirSync(d.files.abs("Scripts")).filter((n) => n.endsWith(".download")), d.name).toEqual([]);
    }
    expect(laptop.page.syncEngine.statusOf(path)).toEqual({ kind: "synced" });
  });

  it("a local file renamed for a conflict whose download fails is never taken as deleted", async () => {
    const desk = await device("Desk");
    const laptop = await device("Laptop");
    await desk.page.syncEngine.run();
    await laptop.page.syncEngine.run();
    await put(desk, "Scripts/c.txt", "one");
    await settle(desk, laptop);
    await put(laptop, "Scripts/c.txt", "laptop's older edit", 40);
    await put(desk, "Scripts/c.txt", "desk's newer edit", 20);
    await desk.page.syncEngine.run();
    laptop.files.failNext("file_download", "the disk refused", (args) => String((args as { path?: string })?.path).endsWith("/c.txt"));
    await laptop.page.syncEngine.run();
    expect(read(laptop, "Scripts/c (from Laptop).txt")).toBe("laptop's older edit");
    // The original path became the cloud's newer version, which the same pass fetched again.
    expect(read(laptop, "Scripts/c.txt")).toBe("desk's newer edit");
    await settle(laptop, desk);
    for (const d of [desk, laptop]) {
      expect(read(d, "Scripts/c.txt"), d.name).toBe("desk's newer edit");
      expect(read(d, "Scripts/c (from Laptop).txt"), d.name).toBe("laptop's older edit");
    }
  });

  it("a large folder stays cheap: a commit stats its one file, side files come from one listing, an unchanged pass costs about a listing and downloads don't rewrite the state each", async () => {
    const desk = await device("Desk");
    const laptop = await device("Laptop");
    await desk.page.syncEngine.run();
    await laptop.page.syncEngine.run();
    const notes = 40;
    for (let i = 0; i < notes; i++) await put(desk, `Scripts/Notes/n${i}.txt`, `note ${i}`);
    await put(desk, "Scripts/Notes/talk.mp4", "video");
    await put(desk, "Scripts/Notes/talk.mp4.transcript.json", '{"segments":[]}');
    const files = notes + 2;
    /** The native calls `work` made, by command, and the state writes. */
    const measure = async (d: Device, work: () => Promise<unknown>) => {
      const from = d.files.calls.length;
      const writes = d.page.syncEngine.stateWrites;
      await work();
      const cmds = d.files.calls.slice(from).map((c) => c.cmd);
      return { count: (cmd: string) => cmds.filter((c) => c === cmd).length, stateWrites: d.page.syncEngine.stateWrites - writes };
    };

    const first = await measure(desk, () => desk.page.syncEngine.run());
    expect(desk.page.syncEngine.error).toBeNull();
    expect(Object.keys(desk.page.syncEngine.state!.files)).toHaveLength(files);
    // The listing, the hash's and the send's opening and the look before the commit: a few per
    // file, where finding each file in its folder's listing took one per file in the folder.
    expect(first.count("plugin:fs|stat")).toBeLessThanOrEqual(5 * files);
    expect(first.count("plugin:fs|exists")).toBeLessThan(files);

    const unchanged = await measure(desk, () => desk.page.syncEngine.run());
    const walk = async (folder: string): Promise<void> => {
      for (const entry of await desk.page.library().list(folder)) if (entry.kind === "dir") await walk(entry.path);
    };
    const listing = await measure(desk, async () => {
      for (const root of ["Recordings", "Scripts", "Projects"]) await walk(root);
    });
    expect(unchanged.count("plugin:fs|stat")).toBeLessThanOrEqual(listing.count("plugin:fs|stat") + 4);
    expect(unchanged.count("plugin:fs|exists")).toBeLessThanOrEqual(listing.count("plugin:fs|exists") + 8);
    // The cursor after the pull and the end of the pass, none per file.
    expect(unchanged.stateWrites).toBeLessThanOrEqual(2);

    const pull = await measure(laptop, () => laptop.page.syncEngine.run());
    expect(read(laptop, "Scripts/Notes/talk.mp4.transcript.json")).toBe('{"segments":[]}');
    expect(read(laptop, `Scripts/Notes/n${notes - 1}.txt`)).toBe(`note ${notes - 1}`);
    expect(pull.stateWrites).toBeLessThan(files / 4);
  });

  it("a commit on one device starts a pass on the other through the live socket, long before the periodic check", async () => {
    const desk = await device("Desk");
    const laptop = await device("Laptop");
    await desk.page.syncEngine.run();
    await laptop.page.syncEngine.run();
    laptop.page.syncEngine.start();
    const end = Date.now() + 20_000;
    // Connected, and the passes its start and its connection asked for are over.
    const idle = () => laptop.page.syncEngine.live.connected && !laptop.page.syncEngine.running && laptop.page.syncEngine.scheduledAt < Date.now() - 100;
    while (!idle()) {
      if (Date.now() > end) throw new Error("the laptop's socket never connected");
      await new Promise((r) => setTimeout(r, 100));
    }
    await put(desk, "Scripts/live.txt", "pushed");
    await desk.page.syncEngine.run();
    while (!has(laptop, "Scripts/live.txt")) {
      if (Date.now() > end) throw new Error("the laptop never pulled the change");
      await new Promise((r) => setTimeout(r, 100));
    }
    expect(read(laptop, "Scripts/live.txt")).toBe("pushed");
  });
});
