/// <reference types="node" />
// The preview store: its queue order and generations with makers that wait on
// the test, then the desktop makers with the real sidecar into a real cache
// folder: previews cached by file version, silent files remembered, stale
// versions never reused.
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, utimesSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { ffmpegDirect, makeClip } from "../../base/ffmpeg/testing/media";
import { installHost, type PageHost } from "../recording/testing/page-host";
import type { PreviewMakers, PreviewStore } from "./preview-store";
import type { ThumbRecord } from "./preview-plan";

type Store = typeof import("./preview-store");

const image = (width: number, height: number) => ({ width, height }) as unknown as ImageBitmap;

describe("the preview queue", () => {
  let Store: Store["PreviewStore"];
  beforeAll(async () => {
    ({ PreviewStore: Store } = await import("./preview-store"));
  });

  /** Makers that record the order of jobs and finish each when the test says. */
  function gated() {
    const order: string[] = [];
    const gates = new Map<string, () => void>();
    const wait = (name: string) => new Promise<void>((resolve) => gates.set(name, resolve));
    const record: ThumbRecord = { interval: 250_000, count: 41, columns: 16, rows: 3 };
    const makers: Partial<PreviewMakers> = {
      desktop: () => true,
      async peaks(path) {
        order.push(`peaks ${path}`);
        await wait(`peaks ${path}`);
        return Uint8Array.of(1, 2, 3);
      },
      async thumbs(path) {
        order.push(`thumbs ${path}`);
        await wait(`thumbs ${path}`);
        return { record, jpeg: new Uint8Array(4) };
      },
      loadImage: async () => image(16 * 128, 3 * 72),
    };
    const open = async (name: string) => {
      await vi.waitFor(() => expect(gates.has(name), `${name} started`).toBe(true));
      gates.get(name)!();
      gates.delete(name);
    };
    return { order, makers, open };
  }
  const video = (path: string) => ({ kind: "video" as const, local: { path }, duration: 10_000_000 });

  it("runs one job at a time, peaks before thumbnails, an urgent waveform first", async () => {
    const { order, makers, open } = gated();
    const store: PreviewStore = new Store(makers);
    store.want(video("a.mp4"), { thumbs: true });
    store.want(video("b.mp4"), { thumbs: true, peaks: true });
    store.want(video("c.mp4"), { peaks: true });
    store.wantPeaks("d.mp4");
    store.wantPeaks("c.mp4", true);
    // Asking again changes nothing.
    store.want(video("b.mp4"), { thumbs: true, peaks: true });
    await open("thumbs a.mp4");
    await open("peaks c.mp4");
    await open("peaks b.mp4");
    await open("peaks d.mp4");
    await open("thumbs b.mp4");
    await store.idle();
    expect(order).toEqual(["thumbs a.mp4", "peaks c.mp4", "peaks b.mp4", "peaks d.mp4", "thumbs b.mp4"]);
    const sprite = store.thumbs.get("b.mp4")!;
    expect([sprite.count, sprite.tileWidth, sprite.tileHeight]).toEqual([41, 128, 72]);
    expect([...store.peaks.get("c.mp4")!]).toEqual([1, 2, 3]);
  });

  it("drops a result made for a version that was forgotten meanwhile, and makes it again when asked", async () => {
    const { order, makers, open } = gated();
    const store: PreviewStore = new Store(makers);
    store.wantPeaks("a.mp4");
    store.want(video("a.mp4"), { thumbs: true });
    await vi.waitFor(() => expect(order).toEqual(["peaks a.mp4"]));
    store.forget("a.mp4");
    await open("peaks a.mp4");
    await store.idle();
    // The waiting thumbnail job went with it.
    expect(order).toEqual(["peaks a.mp4"]);
    expect(store.peaks.has("a.mp4")).toBe(false);
    store.wantPeaks("a.mp4");
    await open("peaks a.mp4");
    await store.idle();
    expect(store.peaks.get("a.mp4")).toBeInstanceOf(Uint8Array);
  });

  it("stores null for a failed job and goes on", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const store: PreviewStore = new Store({ desktop: () => true, peaks: async (path) => (path === "bad" ? Promise.reject(new Error("no")) : Uint8Array.of(9)) });
    store.wantPeaks("bad");
    store.wantPeaks("good");
    await store.idle();
    expect(store.peaks.get("bad")).toBeNull();
    expect([...store.peaks.get("good")!]).toEqual([9]);
    expect(warn).toHaveBeenCalledOnce();
    warn.mockRestore();
  });
});

describe("previews with the real sidecar", () => {
  let host: PageHost;
  let store: Store;
  const abs = (path: string) => host.files.abs(path);
  const cache = () => join(host.files.cacheDir, "previews");
  const cached = () => (existsSync(cache()) ? readdirSync(cache()).sort() : []);
  const spawns = () => host.shell.spawned.length;

  beforeAll(async () => {
    host = installHost();
    mkdirSync(abs("Recordings/Video"), { recursive: true });
    await makeClip(abs("Recordings/Video/tone.mp4"), { seconds: 10, size: "320x180", sound: true });
    await makeClip(abs("Recordings/Video/silent.mp4"), { seconds: 2, size: "320x180" });
    vi.resetModules();
    store = await import("./preview-store");
  }, 60_000);
  afterAll(() => host?.uninstall());

  const fresh = () => new store.PreviewStore({ loadImage: async (bytes) => image(bytes instanceof Uint8Array && bytes.length > 0 ? 16 * 64 : 0, 3 * 72) });

  it("makes peaks and a sprite into the cache once, and reads them back without the sidecar", async () => {
    const first = fresh();
    first.want({ kind: "video", local: { path: "Recordings/Video/tone.mp4" } }, { peaks: true, thumbs: true });
    await first.idle();
    const peaks = first.peaks.get("Recordings/Video/tone.mp4")!;
    // 100 bytes a second; a sine at 0.125 of full scale reads about −18 dB.
    expect(Math.abs(peaks.length - 1000)).toBeLessThanOrEqual(2);
    expect(peaks[500]).toBeGreaterThan(160);
    const sprite = first.thumbs.get("Recordings/Video/tone.mp4")!;
    // Tiles every 0.25 s from 0.125 s: 40 fit in 10 s; FFmpeg's rate filter may leave out the last.
    expect([sprite.interval, sprite.rows]).toEqual([250_000, 3]);
    expect(sprite.count).toBeGreaterThanOrEqual(39);
    expect(sprite.count).toBeLessThanOrEqual(40);
    const files = cached();
    const key = files[0]!.split(".")[0]!;
    expect(files).toEqual([`${key}.jpg`, `${key}.peaks`, `${key}.thumbs.json`]);
    // The sprite is 16 tiles of 320×180 scaled to 72 high, 3 rows.
    const { stderr } = await ffmpegDirect(["-hide_banner", "-i", join(cache(), `${key}.jpg`)]).catch((error: Error) => ({ stderr: error.message }));
    expect(stderr).toMatch(/ 2048x216\b/);
    expect(JSON.parse(readFileSync(join(cache(), `${key}.thumbs.json`), "utf8"))).toEqual({ interval: 250_000, count: sprite.count, columns: 16, rows: 3 });

    const before = spawns();
    const second = fresh();
    second.want({ kind: "video", local: { path: "Recordings/Video/tone.mp4" }, duration: 10_000_000 }, { peaks: true, thumbs: true });
    await second.idle();
    expect(spawns()).toBe(before);
    expect([...second.peaks.get("Recordings/Video/tone.mp4")!]).toEqual([...peaks]);
    expect(second.thumbs.get("Recordings/Video/tone.mp4")!.count).toBe(sprite.count);
  });

  it("remembers a silent video with an empty peaks file, decoded once", async () => {
    const before = spawns();
    const first = fresh();
    first.wantPeaks("Recordings/Video/silent.mp4");
    await first.idle();
    expect(first.peaks.get("Recordings/Video/silent.mp4")).toBeNull();
    expect(spawns()).toBe(before + 1);
    const empty = cached().filter((name) => name.endsWith(".peaks") && statSync(join(cache(), name)).size === 0);
    expect(empty).toHaveLength(1);
    const again = fresh();
    again.wantPeaks("Recordings/Video/silent.mp4");
    await again.idle();
    expect(again.peaks.get("Recordings/Video/silent.mp4")).toBeNull();
    expect(spawns()).toBe(before + 1);
    // No work file is left behind.
    expect(cached().filter((name) => /\.(pcm|part)$/.test(name))).toEqual([]);
  });

  it("makes new previews when the file's time changes", async () => {
    const path = "Recordings/Video/tone.mp4";
    const later = new Date(Date.now() + 60_000);
    utimesSync(abs(path), later, later);
    const before = spawns();
    const fresher = fresh();
    fresher.wantPeaks(path);
    await fresher.idle();
    expect(spawns()).toBe(before + 1);
    expect(cached().filter((name) => name.endsWith(".peaks"))).toHaveLength(3);
  });

  it("makes the cache folder again when something cleared the cache meanwhile", async () => {
    rmSync(cache(), { recursive: true, force: true });
    const store = fresh();
    store.wantPeaks("Recordings/Video/tone.mp4");
    await store.idle();
    expect(store.peaks.get("Recordings/Video/tone.mp4")?.length).toBeGreaterThan(900);
    expect(cached().filter((name) => name.endsWith(".peaks"))).toHaveLength(1);
  });

  it("fails with FFmpeg's last lines for a file it can't read", async () => {
    const { desktopPeaks } = await import("./desktop-previews");
    await expect(desktopPeaks(abs("Recordings/Video/none.mp4"), "Recordings/Video/none.mp4")).rejects.toThrow();
    mkdirSync(abs("Recordings/Audio"), { recursive: true });
    const broken = abs("Recordings/Audio/broken.mp3");
    await import("node:fs/promises").then((fs) => fs.writeFile(broken, "not a sound file at all"));
    await expect(desktopPeaks(broken, "Recordings/Audio/broken.mp3")).rejects.toThrow(/Invalid data|could not find|failed/i);
  });
});
