// @vitest-environment happy-dom
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { jsonAnswer, loadBootstrap, stubIpc, type SentRequest } from "../../framework/page/testing";
import { showWhenDrawn } from "./show-window";

beforeAll(() => {
  loadBootstrap("main");
});

let frames: FrameRequestCallback[];

beforeEach(() => {
  vi.useFakeTimers();
  frames = [];
  vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => frames.push(callback));
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

function runFrame(): void {
  const due = frames;
  frames = [];
  for (const callback of due) callback(performance.now());
}

const commands = (sent: SentRequest[]) => sent.map((r) => [r.cmd, r.args]);
const showThenFocus = [
  ["plugin:window|show", { label: "main" }],
  ["plugin:window|set_focus", { label: "main" }],
];

describe("showWhenDrawn", () => {
  it("shows and then focuses the window after the second frame", async () => {
    const sent = stubIpc();
    const done = showWhenDrawn();
    runFrame();
    await vi.advanceTimersByTimeAsync(0);
    expect(sent).toEqual([]);
    runFrame();
    await done;
    expect(commands(sent)).toEqual(showThenFocus);
  });

  it("shows a hidden window that gets no frames after 250 ms", async () => {
    const sent = stubIpc();
    const done = showWhenDrawn();
    await vi.advanceTimersByTimeAsync(249);
    expect(sent).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(commands(sent)).toEqual(showThenFocus);
  });

  it("shows a window whose page is hidden at once, without waiting for frames", async () => {
    const sent = stubIpc();
    vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
    const done = showWhenDrawn();
    await vi.advanceTimersByTimeAsync(0);
    await done;
    expect(commands(sent)).toEqual(showThenFocus);
    vi.restoreAllMocks();
  });

  it("ignores a refused show and does not focus", async () => {
    const sent = stubIpc(() => jsonAnswer("not allowed", 403));
    const done = showWhenDrawn();
    await vi.advanceTimersByTimeAsync(250);
    await expect(done).resolves.toBeUndefined();
    expect(commands(sent)).toEqual([["plugin:window|show", { label: "main" }]]);
  });
});
