import { describe, expect, it } from "vitest";
import type { ScheduledRecord } from "./broadcast-api";
import { canRetry, editTimeProblem, timeEditable, upcomingOrder, upcomingState, type LocalUpload } from "./upcoming-streams";

const now = Date.UTC(2027, 0, 15, 9, 0);
const video = (change: Partial<ScheduledRecord>): ScheduledRecord => ({
  id: "b",
  kind: "video",
  state: "waiting",
  title: "Sermon",
  startAt: now + 3_600_000,
  startedAt: null,
  endedAt: null,
  lastSeq: 4,
  askedSeq: 4,
  destinations: [],
  chargedSeconds: 0,
  input: "ts",
  uploaded: true,
  createdAt: now - 60_000,
  ...change,
});
const local = (state: string, waiting: number): LocalUpload => ({ upload: { state, waiting, behindSeconds: waiting * 2, error: null } }) as LocalUpload;

describe("where a scheduled video stands", () => {
  it.each([
    ["uploading here, pieces left", video({ lastSeq: null }), local("sending", 7), "Uploading · 7 pieces to go"],
    ["uploading here, the queue empty for a moment", video({ lastSeq: null }), local("retrying", 0), "Uploading…"],
    ["no upload has ended, nothing here", video({ lastSeq: null }), null, "Uploading. Keep Velmora open on the computer that scheduled it until the upload finishes."],
    ["uploaded, this window done with it", video({}), local("done", 0), "Uploaded and waiting"],
    ["live", video({ state: "live" }), null, "Live now"],
    ["cancelled", video({ state: "cancelled" }), null, "Cancelled"],
    ["failed with the service's reason", video({ state: "failed", failure: "The video hadn't finished uploading by its start time." }), null, "Didn't go out: The video hadn't finished uploading by its start time."],
    ["failed without a reason", video({ state: "failed" }), null, "Didn't go out: Velmora couldn't start the stream."],
    [
      "went out with a failed destination and its error",
      video({ state: "ended", chargedSeconds: 600, destinations: [{ name: "YouTube", state: "ended" }, { name: "Church", state: "failed", error: "Refused" }] }),
      null,
      "Went out, but not on Church (Refused)",
    ],
    ["went out with a failed destination, no error", video({ state: "ended", destinations: [{ name: "Church", state: "failed", error: null }] }), null, "Went out, but not on Church"],
    ["went out for 20 seconds: at least a minute", video({ state: "ended", chargedSeconds: 20 }), null, "Went out · 1 min"],
    ["went out for 61 minutes", video({ state: "ended", chargedSeconds: 3660 }), null, "Went out · 61 min"],
  ])("%s", (_, b, here, text) => {
    expect(upcomingState(b, here)).toBe(text);
  });
});

describe("the upcoming list", () => {
  it("puts those under way first by start time, then those that can be sent again, then the rest, newest first", () => {
    const list = [
      video({ id: "over-old", state: "ended", createdAt: now - 9e6 }),
      video({ id: "later", startAt: now + 9e6 }),
      video({ id: "retry", state: "failed", createdAt: now - 8e6 }),
      video({ id: "over-new", state: "cancelled", createdAt: now - 1e6 }),
      video({ id: "live", state: "live", startAt: now - 1e5 }),
      video({ id: "soon", startAt: now + 1e6 }),
    ];
    expect(upcomingOrder(list).map((b) => b.id)).toEqual(["live", "soon", "later", "retry", "over-new", "over-old"]);
  });

  it.each([
    ["failed, uploaded whole, never played", { state: "failed", uploaded: true, chargedSeconds: 0 }, true],
    ["failed before the upload ended", { state: "failed", uploaded: false, chargedSeconds: 0 }, false],
    ["failed after playing a while", { state: "failed", uploaded: true, chargedSeconds: 30 }, false],
    ["still waiting", { state: "waiting", uploaded: true, chargedSeconds: 0 }, false],
  ] as const)("sending again: %s", (_, b, expected) => {
    expect(canRetry(b)).toBe(expected);
  });

  it.each([
    [null, "Choose a day and time."],
    [Number.NaN, "Choose a day and time."],
    [now - 1, "Choose a time at least 5 minutes from now."],
    [now + 4 * 60_000, "Choose a time at least 5 minutes from now."],
    [now + 5 * 60_000, null],
  ])("a new start time %s", (at, problem) => {
    expect(editTimeProblem(at, now)).toBe(problem);
  });

  it("lets name and time change only while the video waits more than a minute ahead", () => {
    expect(timeEditable(video({ startAt: now + 61_000 }), now)).toBe(true);
    expect(timeEditable(video({ startAt: now + 60_000 }), now)).toBe(false);
    expect(timeEditable(video({ state: "live" }), now)).toBe(false);
  });
});
