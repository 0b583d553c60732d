import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { watch } from "./reactive";
import { CountdownCancelled, recordingActivity, recordingCountdown } from "./recording";
import { updateSettings } from "./settings";

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  recordingCountdown.cancel();
  vi.useRealTimers();
});

describe("recordingCountdown", () => {
  it("counts 5, 4, 3, 2, 1 and resolves a second after showing 1", async () => {
    updateSettings({ countdownSeconds: 5 });
    const shown: number[] = [];
    const stop = watch(() => recordingCountdown.remaining, (n) => shown.push(n), true);
    let done = false;
    const run = recordingCountdown.run().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(4999);
    expect(done).toBe(false);
    expect(recordingCountdown.active).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    await run;
    stop();
    expect(shown).toEqual([0, 5, 4, 3, 2, 1, 0]);
    expect(recordingCountdown.active).toBe(false);
  });

  it("resolves at once for 0 seconds and shows nothing", async () => {
    updateSettings({ countdownSeconds: 0 });
    await expect(recordingCountdown.run()).resolves.toBeUndefined();
    expect(recordingCountdown.remaining).toBe(0);
  });

  it("rejects with CountdownCancelled when cancelled, and a new run cancels the old", async () => {
    const first = recordingCountdown.run(3);
    const firstFailure = first.catch((error: unknown) => error);
    await vi.advanceTimersByTimeAsync(1000);
    const second = recordingCountdown.run(3);
    const error = await firstFailure;
    expect(error).toBeInstanceOf(CountdownCancelled);
    expect((error as Error).message).toBe("Countdown cancelled.");
    expect(recordingCountdown.remaining).toBe(3);

    recordingCountdown.cancel();
    await expect(second).rejects.toBeInstanceOf(CountdownCancelled);
    expect(recordingCountdown.remaining).toBe(0);
  });

  it("is cleared 400 ms after running out, not after a cancel", async () => {
    // A countdown that was cancelled notes no run-out time.
    const cancelled = recordingCountdown.run(2).catch(() => {});
    recordingCountdown.cancel();
    await cancelled;

    const run = recordingCountdown.run(1);
    await vi.advanceTimersByTimeAsync(1000);
    await run;
    let cleared = false;
    const waiting = recordingCountdown.cleared().then(() => (cleared = true));
    await vi.advanceTimersByTimeAsync(399);
    expect(cleared).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await waiting;
    expect(cleared).toBe(true);
    await vi.advanceTimersByTimeAsync(1000);
    await expect(recordingCountdown.cleared()).resolves.toBeUndefined();
  });
});

describe("recordingActivity", () => {
  it("is active while any recorder's flag is set", () => {
    const seen: boolean[] = [];
    const stop = watch(() => recordingActivity.active, (active) => seen.push(active), true);
    recordingActivity.set("camera", true);
    recordingActivity.set("screen", true);
    recordingActivity.set("camera", false);
    recordingActivity.set("screen", false);
    recordingActivity.set("remote", true);
    recordingActivity.set("remote", false);
    stop();
    expect(seen).toEqual([false, true, false, true, false]);
  });
});
