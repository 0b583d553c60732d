// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CloudError } from "../errors";
import { AnswerQueue, MAX_QUEUED, viewerId, type QueuedAnswer } from "./answer-queue";

const answer = (stepId: string): QueuedAnswer => ({ viewerId: "a".repeat(32), revision: 1, stepId, value: { runId: "r" } });

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

describe("answer queue", () => {
  it("retries 503 after 1, 2, 4 s, drops a 400, and keeps the order", async () => {
    const tries: [string, number][] = [];
    let failures = 3;
    const post = vi.fn(async (_token: string, a: QueuedAnswer) => {
      tries.push([a.stepId, Date.now()]);
      if (a.stepId === "bad") throw new CloudError(400, "bad_request", "No.");
      if (a.stepId === "q1" && failures-- > 0) throw new CloudError(503, "busy", "Busy.");
    });
    const start = Date.now();
    const queue = new AnswerQueue("tok", localStorage, post);
    queue.add(answer("q1"));
    queue.add(answer("bad"));
    queue.add(answer("q2"));
    await vi.advanceTimersByTimeAsync(0);
    expect(queue.pending.map((a) => a.stepId)).toEqual(["q1", "bad", "q2"]);
    await vi.advanceTimersByTimeAsync(7000);
    expect(tries.map(([step, at]) => [step, at - start])).toEqual([["q1", 0], ["q1", 1000], ["q1", 3000], ["q1", 7000], ["bad", 7000], ["q2", 7000]]);
    expect(localStorage.getItem("viewer.answers.tok")).toBeNull();
  });

  it.each([[0, true], [408, true], [429, true], [500, true], [403, false], [409, false]])("status %i retried: %s", async (status, again) => {
    const post = vi.fn(async () => {
      throw new CloudError(status, "x", "x");
    });
    const queue = new AnswerQueue("t", localStorage, post);
    queue.add(answer("q"));
    await vi.advanceTimersByTimeAsync(0);
    expect(queue.pending.length).toBe(again ? 1 : 0);
    queue.close();
  });

  it("survives a reload and keeps at most the newest 200", async () => {
    const offline = new AnswerQueue("t", localStorage, async () => {
      throw new TypeError("Failed to fetch");
    });
    for (let i = 0; i < MAX_QUEUED + 5; i++) offline.add(answer(`q${i}`));
    offline.close();
    const sent: string[] = [];
    const later = new AnswerQueue("t", localStorage, async (_t, a) => void sent.push(a.stepId));
    later.resume();
    await vi.advanceTimersByTimeAsync(0);
    expect([sent.length, sent[0]]).toEqual([MAX_QUEUED, "q5"]);
  });

  it("keeps one viewer id and replaces a damaged one", () => {
    const id = viewerId();
    expect(id).toMatch(/^[0-9a-f]{32}$/);
    expect(viewerId()).toBe(id);
    localStorage.setItem("viewer.id", "nope");
    expect(viewerId()).not.toBe("nope");
  });
});
