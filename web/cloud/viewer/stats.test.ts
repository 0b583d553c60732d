// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { commentThreads } from "../share/comments";
import { reportBody } from "./report-dialog";
import { ViewingReporter } from "./stats";

// What the page sends to the service: recorded from `fetch`, which every cloud call goes through.

interface Call {
  method: string;
  path: string;
  body: unknown;
  keepalive: boolean;
}
let calls: Call[] = [];

beforeEach(() => {
  calls = [];
  vi.useFakeTimers();
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string, init: RequestInit) => {
      calls.push({ method: init.method ?? "GET", path: new URL(String(url), "http://x").pathname, body: init.body ? JSON.parse(String(init.body)) : null, keepalive: init.keepalive === true });
      const answer = init.method === "POST" ? { id: "v 1" } : {};
      return new Response(JSON.stringify(answer), { status: 200, headers: { "Content-Type": "application/json" } });
    }),
  );
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const settle = () => vi.advanceTimersByTimeAsync(0);
const start = () => ({ revision: 2, kind: "video" as const, source: "link" as const, site: null, device: "computer", duration: 12 });

describe("viewing statistics", () => {
  it("start on the first position, flush every 30 s only when something changed, and leave with keepalive", async () => {
    const reporter = new ViewingReporter("tok", start);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(calls).toEqual([]);

    reporter.position(Number.NaN);
    await settle();
    expect(calls).toEqual([]);

    reporter.position(10);
    await settle();
    expect(calls).toEqual([{ method: "POST", path: "/v1/links/tok/views", body: start(), keepalive: false }]);

    reporter.position(11.5);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(calls.at(-1)).toMatchObject({ method: "PUT", path: "/v1/links/tok/views/v%201", body: { watched: 1, furthest: 11, completed: false }, keepalive: false });
    const count = calls.length;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(calls.length).toBe(count);

    reporter.position(12);
    document.dispatchEvent(new Event("visibilitychange"));
    dispatchEvent(new Event("pagehide"));
    await settle();
    expect(calls.slice(count)).toEqual([{ method: "PUT", path: "/v1/links/tok/views/v%201", body: { watched: 2, furthest: 12, completed: false, stretches: expect.any(String) }, keepalive: true }]);

    reporter.end();
    await settle();
    expect(calls.at(-1)).toMatchObject({ body: { completed: true } });

    reporter.close();
    reporter.position(13);
    await vi.advanceTimersByTimeAsync(60_000);
    dispatchEvent(new Event("pagehide"));
    await settle();
    expect(calls.at(-1)).toMatchObject({ body: { completed: true } });
    expect(calls.filter((c) => c.method === "PUT").length).toBe(3);
  });
});

describe("comment threads and reports", () => {
  const c = (id: string, parentId: string | null) => ({ id, parentId, name: id, text: id, at: null, stepId: null, createdAt: 0 });

  it("keep top-level comments in order with their replies, dropping replies to missing comments", () => {
    const threads = commentThreads([c("a", null), c("r1", "a"), c("b", null), c("lost", "gone"), c("r2", "a")]);
    expect(threads.map((t) => [t.comment.id, t.replies.map((r) => r.id)])).toEqual([
      ["a", ["r1", "r2"]],
      ["b", []],
    ]);
  });

  it.each([
    ["only the reason when the rest is blank", "other", " ", "", { reason: "other" }],
    ["trimmed details and contact", "csam", "  seen at 0:10 ", " me@example.com", { reason: "csam", details: "seen at 0:10", contact: "me@example.com" }],
  ])("send %s", (_case, reason, details, contact, body) => {
    expect(reportBody(reason, details, contact)).toEqual(body);
  });
});
