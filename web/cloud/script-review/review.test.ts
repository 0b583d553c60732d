// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { allSeen, commentCounts, newCommentsText, placeComments, seenKey, seenTime, storeSeenTime, threads } from "./comments";
import type { ScriptComment } from "./links";
import { scriptLinks } from "./links";
import { pollWhileVisible } from "./poll";
import { plainScript, quoteFromRange, quoteNear } from "./text";

// The operations the script screen and the review page share, as tables.

const comment = (id: string, fields: Partial<ScriptComment> = {}): ScriptComment => ({
  id,
  parentId: null,
  name: "Rae",
  text: "x",
  quote: null,
  anchor: null,
  createdAt: 0,
  resolvedAt: null,
  byOwner: false,
  ...fields,
});

describe("the plain text of a shared script", () => {
  it("joins block texts with blank lines and knows where each starts", () => {
    const shared = plainScript("# Intro\n\nOne *two*\nthree\n\n- a\n- b **c**\n\n3. Third\n\n### Deep");
    expect(shared.text).toBe("Intro\n\nOne two\nthree\n\na\n\nb c\n\nThird\n\nDeep");
    expect(shared.starts).toEqual([0, 7, 22, 25, 30, 37]);
    for (const [i, block] of shared.blocks.entries()) expect(shared.text.startsWith(block.runs.map((r) => r.text).join(""), shared.starts[i])).toBe(true);
  });
});

describe("quoteNear", () => {
  const text = "ab ab ab";
  it.each([
    ["ab", 0, 0],
    ["ab", 4, 3],
    ["ab", 1.5, 0], // a tie goes to the earlier one
    ["ab", 4.5, 3],
    ["ab", 100, 6],
    ["zz", 0, null],
    ["", 0, null],
    [null, 0, null],
  ] as const)("%j near %d is at %j", (quote, near, at) => expect(quoteNear(text, quote, near)).toBe(at));
});

describe("quoteFromRange", () => {
  const long = "w".repeat(299) + " z" + "y".repeat(50);
  it.each([
    ["  hello world ", 0, 14, { quote: "hello world", start: 2, end: 13 }],
    ["a\n\nb", 1, 3, null],
    ["abc", 2, 2, null],
    [long, 0, long.length, { quote: "w".repeat(299), start: 0, end: long.length }],
  ] as const)("%#", (text, start, end, expected) => expect(quoteFromRange(text, start, end)).toEqual(expected));
});

describe("threads", () => {
  it("keeps top-level order, nests replies in order and drops orphans", () => {
    const all = [comment("a"), comment("r1", { parentId: "a" }), comment("b"), comment("r2", { parentId: "gone" }), comment("r3", { parentId: "a" })];
    expect(threads(all).map((th) => [th.comment.id, th.replies.map((r) => r.id)])).toEqual([
      ["a", ["r1", "r3"]],
      ["b", []],
    ]);
  });
});

describe("newCommentsText", () => {
  const before = [comment("a")];
  it.each([
    [[comment("a")], [], ""],
    [[comment("a"), comment("b")], [], "1 new comment."],
    [[comment("a"), comment("b"), comment("c")], [], "2 new comments."],
    [[comment("a"), comment("r", { parentId: "a" })], [], "1 new reply."],
    [[comment("a"), comment("b"), comment("r", { parentId: "a" }), comment("s", { parentId: "a" })], [], "1 new comment and 2 new replies."],
    [[comment("a"), comment("b"), comment("r", { parentId: "a" })], ["b"], "1 new reply."],
    [[comment("a"), comment("b")], ["b"], ""],
  ] as const)("%#: %s", (after, own, text) => expect(newCommentsText(before, after, new Set(own))).toBe(text));
});

describe("counts and the seen-store", () => {
  afterEach(() => localStorage.clear());
  it.each([
    ["a reader's new comment", [comment("a", { createdAt: 5 })], 0, { unseen: 1, open: 1 }],
    ["seen already", [comment("a", { createdAt: 5 })], 5, { unseen: 0, open: 1 }],
    ["the writer's own reply", [comment("a", { createdAt: 1 }), comment("r", { parentId: "a", byOwner: true, createdAt: 9 })], 1, { unseen: 0, open: 1 }],
    ["a reader's reply", [comment("a", { createdAt: 1 }), comment("r", { parentId: "a", createdAt: 9 })], 1, { unseen: 1, open: 1 }],
    ["resolved", [comment("a", { createdAt: 5, resolvedAt: 6 })], 0, { unseen: 0, open: 0 }],
  ] as const)("%s", (_, comments, seen, counts) => expect(commentCounts(comments, seen)).toEqual(counts));

  it("stores the newest seen time per link and reads bad storage as 0", () => {
    expect(seenTime("t1")).toBe(0);
    storeSeenTime("t1", allSeen(3, [comment("a", { createdAt: 7 }), comment("b", { createdAt: 2 })]));
    storeSeenTime("t2", 4);
    expect([seenTime("t1"), seenTime("t2")]).toEqual([7, 4]);
    localStorage.setItem(seenKey, "{not json");
    expect(seenTime("t1")).toBe(0);
    localStorage.setItem(seenKey, '{"t1":"7"}');
    expect(seenTime("t1")).toBe(0);
  });
});

describe("placement", () => {
  const text = "one two one two";
  it("places by anchor in the same revision, by the nearest quote otherwise, and lists unplaced last", () => {
    const all = [
      comment("unplaced", { quote: "gone", anchor: { start: 0, end: 4, revision: 1 }, createdAt: 1 }),
      comment("same", { quote: "two", anchor: { start: 12, end: 15, revision: 2 }, createdAt: 2 }),
      comment("moved", { quote: "one", anchor: { start: 7, end: 10, revision: 1 }, createdAt: 3 }),
      comment("whole", { createdAt: 4 }),
      comment("stale-anchor", { quote: "two", anchor: { start: 0, end: 3, revision: 2 }, createdAt: 5 }),
    ];
    expect(placeComments(all, text, 2).map((p) => [p.comment.id, p.start, p.end])).toEqual([
      ["whole", null, null],
      ["stale-anchor", 4, 7],
      ["moved", 8, 11],
      ["same", 12, 15],
      ["unplaced", null, null],
    ]);
  });
});

describe("the link client", () => {
  afterEach(() => vi.unstubAllGlobals());
  it("answers link_exists by updating that link, with the token encoded", async () => {
    const sent: [string, string, unknown][] = [];
    vi.stubGlobal(
      "fetch",
      vi.fn(async (url: string, init: RequestInit = {}) => {
        sent.push([init.method ?? "GET", String(url), init.body === undefined ? undefined : JSON.parse(String(init.body))]);
        if (init.method === "POST") return Response.json({ error: "link_exists", message: "Shared already.", token: "a/b" }, { status: 409 });
        return Response.json({ token: "a/b", revision: 2 });
      }),
    );
    const link = await scriptLinks.share({ text: "# T", title: "T", plainText: "T" }, "Scripts/t.md", true);
    expect(link.revision).toBe(2);
    expect(sent[1]).toEqual(["PUT", "/v1/script-links/a%2Fb", { text: "# T", title: "T", plainText: "T" }]);
  });
});

describe("pollWhileVisible", () => {
  afterEach(() => vi.useRealTimers());
  it("never runs twice at once and stops when asked", async () => {
    vi.useFakeTimers();
    let running = 0;
    let calls = 0;
    let finish: () => void = () => {};
    const stop = pollWhileVisible(() => {
      calls++;
      running++;
      return new Promise<void>((resolve) => (finish = () => (running--, resolve())));
    }, 1000);
    await vi.advanceTimersByTimeAsync(3500);
    expect([calls, running]).toEqual([1, 1]);
    finish();
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls).toBe(2);
    finish();
    stop();
    await vi.advanceTimersByTimeAsync(5000);
    expect(calls).toBe(2);
  });
});
