import { describe, expect, it } from "vitest";
import { cancellable } from "./file-stream";

describe("a scheduled video's Cancel stream", () => {
  const now = Date.parse("2026-12-15T10:00:00Z");
  it.each([
    ["waits an hour", "waiting", now + 3_600_000, true],
    ["starts in 61 s", "waiting", now + 61_000, true],
    ["starts in a minute exactly", "waiting", now + 60_000, false],
    ["starts in 30 s", "waiting", now + 30_000, false],
    ["is past its start, still waiting", "waiting", now - 5_000, false],
    ["is live", "live", now - 60_000, false],
    ["was cancelled", "cancelled", now + 3_600_000, false],
    ["has no start time", "waiting", null, false],
  ] as const)("while it %s", (_what, state, startAt, shown) => {
    expect(cancellable({ state, startAt }, now)).toBe(shown);
  });
});
