// Starting a paused element: it is told to play only once it shows the frame it was moved to,
// never while a move or its first frame is still on its way.
import { describe, expect, it, vi } from "vitest";
import { keepInStep } from "./media-sync";

class FakeMedia extends EventTarget {
  paused = true;
  seeking = false;
  ended = false;
  readyState = 4;
  duration = 10;
  playbackRate = 1;
  preservesPitch = true;
  muted = true;
  volume = 1;
  currentTime = 0;
  plays = 0;
  moves: number[] = [];
  constructor(at: number, readyState: number, seeking: boolean) {
    super();
    this.readyState = readyState;
    this.seeking = seeking;
    // Only the player's own moves are counted.
    Object.defineProperty(this, "currentTime", {
      get: () => at,
      set: (seconds: number) => {
        this.moves.push(seconds);
        at = seconds;
        this.seeking = true;
      },
    });
  }
  /** "lost": the webview drops the request, and its promise never settles. */
  answer: "play" | "lost" = "play";
  play() {
    this.plays++;
    if (this.answer === "lost") return new Promise<void>(() => undefined);
    this.paused = false;
    return Promise.resolve();
  }
  pause() {
    this.paused = true;
  }
  seeked() {
    this.seeking = false;
    this.dispatchEvent(new Event("seeked"));
  }
}

const options = { mode: "play" as const, tolerance: 0.25, speed: 1, onBlocked: () => undefined };
const keep = (el: FakeMedia, wanted: number) => keepInStep(el as unknown as HTMLMediaElement, wanted, true, options);

describe("starting a paused element", () => {
  it.each([
    // element at, readyState, seeking, wanted → moved to, played
    ["at its time with its frame", 2, 2, false, 2, [], 1],
    ["at its time, its first frame not yet shown", 2, 1, false, 2, [], 0],
    ["at its time, still moving", 2, 4, true, 2, [], 0],
    ["away from its time", 0, 4, false, 2, [2], 0],
  ] as const)("%s: moved to %j, played %i time(s)", (_, at, readyState, seeking, wanted, moves, plays) => {
    const el = new FakeMedia(at, readyState, seeking);
    keep(el, wanted);
    expect(el.moves).toEqual(moves);
    expect(el.plays).toBe(plays);
  });

  it("plays once the move has landed, even where the timeline has run on a little meanwhile", () => {
    const el = new FakeMedia(0, 4, false);
    keep(el, 2);
    expect(el.moves).toEqual([2]);
    keep(el, 2.1);
    expect(el.plays).toBe(0);
    el.seeked();
    keep(el, 2.2);
    expect(el.moves).toEqual([2]);
    expect(el.plays).toBe(1);
  });

  it("asks again when a play request goes unanswered, and not before two seconds", () => {
    vi.useFakeTimers();
    try {
      const el = new FakeMedia(2, 4, false);
      el.answer = "lost";
      keep(el, 2);
      vi.advanceTimersByTime(1900);
      keep(el, 2);
      expect(el.plays).toBe(1);
      vi.advanceTimersByTime(200);
      el.answer = "play";
      keep(el, 2);
      expect(el.plays).toBe(2);
      expect(el.paused).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });
});
