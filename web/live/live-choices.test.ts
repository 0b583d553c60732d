import { describe, expect, it } from "vitest";
import { showsOnEndBar } from "./relayed-broadcast-bars";
import { broadcastOwner } from "./relay-options";
import { cleanupPicks, findPast, type CleanupRule, type PastFind, type PastStream } from "./past-streams";

describe("who a broadcast through the service is charged to", () => {
  const hours = (orgs: Array<[number, number]>, own: [number, number]) => ({
    available: true,
    orgs: orgs.map(([leftSeconds, destinations], i) => ({ orgId: `o${i}`, name: `Org ${i}`, leftSeconds, destinations })),
    own: { leftSeconds: own[0], destinations: own[1] },
    destinations: 3,
  });
  it.each([
    ["the first organization with time left", hours([[0, 5], [60, 4]], [600, 2]), { orgId: "o1", destinations: 4 }],
    ["the user when no organization has time", hours([[0, 5]], [600, 2]), { orgId: null, destinations: 2 }],
    ["the default limit when the owner has none", hours([], [600, 0]), { orgId: null, destinations: 3 }],
    ["nobody when all time is used", hours([[0, 5]], [0, 2]), null],
  ])("%s", (_, h, expected) => {
    expect(broadcastOwner(h)).toEqual(expected);
  });
});

describe("the end bar", () => {
  const now = Date.UTC(2026, 3, 1, 9, 0);
  const b = (inputEnded: boolean, kind: "live" | "video", state: "waiting" | "live", upload: string, startAt: number | null) =>
    ({ inputEnded, over: false, cloud: { kind, state, startAt }, upload: { state: upload } }) as unknown as Parameters<typeof showsOnEndBar>[0];
  it.each([
    ["a live stream still sending", b(false, "live", "live", "sending", null), false],
    ["a live stream whose input ended", b(true, "live", "live", "sending", null), true],
    ["a video uploaded, starting in two hours", b(true, "video", "waiting", "done", now + 2 * 3_600_000), false],
    ["a video uploaded, starting in half an hour", b(true, "video", "waiting", "done", now + 1_800_000), true],
    ["a video still uploading for tomorrow", b(true, "video", "waiting", "sending", now + 24 * 3_600_000), true],
  ])("%s: %s", (_, broadcast, shown) => {
    expect(showsOnEndBar(broadcast, now)).toBe(shown);
  });
});

describe("past streams", () => {
  const now = Date.UTC(2026, 5, 1);
  const day = 86_400_000;
  const past = (id: string, title: string, kind: "live" | "video", daysAgo: number, minutes: number, replayBytes: number) =>
    ({ id, title, kind, state: "ended", startedAt: now - daysAgo * day, endedAt: now - daysAgo * day + minutes * 60_000, replayBytes }) as PastStream;
  const all = [
    past("a", "Sunday service", "live", 3, 90, 500),
    past("b", "Youth night", "live", 45, 60, 2000),
    past("c", "Sunday special", "video", 100, 30, 100),
    past("d", "Christmas", "live", 400, 120, 0),
  ];
  const find = (f: Partial<PastFind>) => findPast(all, { query: "", kind: "all", when: "any", order: "newest", ...f }, now).map((b) => b.id);

  it.each([
    [{}, ["a", "b", "c", "d"]],
    [{ order: "oldest" }, ["d", "c", "b", "a"]],
    [{ order: "longest" }, ["d", "a", "b", "c"]],
    [{ order: "largest" }, ["b", "a", "c", "d"]],
    [{ kind: "video" }, ["c"]],
    [{ when: "30" }, ["a"]],
    [{ when: "90" }, ["a", "b"]],
    [{ when: "older" }, ["d"]],
    [{ query: "sunday" }, ["a", "c"]],
    [{ query: "sundy servce" }, ["a"]],
  ] as Array<[Partial<PastFind>, string[]]>)("find %j", (f, expected) => {
    expect(find(f)).toEqual(expected);
  });

  it.each([
    ["90", ["c", "d"]],
    ["year", ["d"]],
    ["largest", ["b", "a", "c"]],
  ] as Array<[CleanupRule, string[]]>)("clean-up rule %s", (rule, expected) => {
    expect(cleanupPicks(all, rule, now).map((b) => b.id)).toEqual(expected);
  });
});
