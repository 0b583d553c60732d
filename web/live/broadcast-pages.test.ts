import { afterEach, describe, expect, it, vi } from "vitest";
import { broadcastApi, type BroadcastRecord } from "./broadcast-api";
import { broadcastLength, broadcastTitle, deletePages, pastPages, type BroadcastPages } from "./broadcast-pages";

afterEach(() => vi.restoreAllMocks());

const record = (id: string, over: Partial<BroadcastRecord> = {}): BroadcastRecord => ({
  id,
  kind: "live",
  state: "ended",
  title: "",
  startAt: null,
  startedAt: 1000,
  endedAt: 61_000,
  lastSeq: 29,
  askedSeq: 29,
  watchUrl: `https://velmora.invalid/w/${id}`,
  destinations: [],
  chargedSeconds: 75,
  input: "ts",
  ...over,
});

describe("broadcast pages", () => {
  it("name and time each stream, and list only past ones with pages, newest first", () => {
    expect(broadcastTitle(record("a", { title: "Launch" }))).toBe("Launch");
    expect(broadcastTitle(record("a"))).toBe("Live stream");
    expect(broadcastTitle(record("a", { kind: "video" }))).toBe("Untitled");
    expect(broadcastLength(record("a"))).toBe(60);
    expect(broadcastLength(record("a", { endedAt: null }))).toBe(75);
    const all = [
      record("old", { startedAt: 10 }),
      record("live", { state: "live", startedAt: 50 }),
      record("never", { state: "cancelled", startedAt: null }),
      record("nopage", { watchUrl: undefined }),
      record("new", { startedAt: 40 }),
    ];
    expect(pastPages(all).map((b) => b.id)).toEqual(["new", "old"]);
  });

  it("delete four at a time, take each from the list, count them, and fail with the first error after all ran", async () => {
    let running = 0;
    let most = 0;
    vi.spyOn(broadcastApi, "removePage").mockImplementation(async (id: string) => {
      running++;
      most = Math.max(most, running);
      await new Promise((r) => setTimeout(r, 5));
      running--;
      if (id === "b3" || id === "b7") throw new Error(`No ${id}.`);
    });
    const ids = Array.from({ length: 10 }, (_, i) => `b${i}`);
    const list: BroadcastPages = { all: ids.map((id) => record(id)), loaded: true, error: null };
    const counts: number[] = [];
    await expect(deletePages(list, ids, (n) => counts.push(n))).rejects.toThrow("No b3.");
    expect(most).toBe(4);
    expect(counts).toEqual([1, 2, 3, 4, 5, 6, 7, 8]);
    expect(list.all.map((b) => b.id)).toEqual(["b3", "b7"]);
  });
});
