import { afterEach, describe, expect, it, vi } from "vitest";
import { AutosaveScheduler } from "./autosave";

afterEach(() => vi.useRealTimers());

describe("automatic saves", () => {
  it("wait while a pointer is held, then fire 1.5 s after the last schedule", async () => {
    vi.useFakeTimers();
    let held = true;
    const fire = vi.fn();
    const scheduler = new AutosaveScheduler({ fire, dirty: () => true, held: () => held, onsaving: () => {} });
    scheduler.schedule();
    await vi.advanceTimersByTimeAsync(5000);
    expect(fire).not.toHaveBeenCalled();
    held = false;
    await vi.advanceTimersByTimeAsync(1499);
    expect(fire).toHaveBeenCalledTimes(1);
  });

  it("fire nothing for a clean project", async () => {
    vi.useFakeTimers();
    const fire = vi.fn();
    const scheduler = new AutosaveScheduler({ fire, dirty: () => false, held: () => false, onsaving: () => {} });
    scheduler.schedule();
    await vi.advanceTimersByTimeAsync(2000);
    expect(fire).not.toHaveBeenCalled();
    expect(scheduler.pending).toBe(false);
  });

  it("run tasks one after another, a failure not stopping the chain, and say when saving starts and ends", async () => {
    const saving: boolean[] = [];
    const scheduler = new AutosaveScheduler({ fire: () => {}, dirty: () => true, held: () => false, onsaving: (on) => saving.push(on) });
    const order: string[] = [];
    let release!: () => void;
    const first = scheduler.run(() => new Promise<void>((resolve) => (release = resolve)).then(() => void order.push("first")));
    const second = scheduler.run(async () => {
      order.push("second");
      throw new Error("disk full");
    });
    const third = scheduler.run(async () => order.push("third"));
    await Promise.resolve();
    expect(order).toEqual([]);
    release();
    await first;
    await expect(second).rejects.toThrow("disk full");
    await third;
    await scheduler.idle();
    expect(order).toEqual(["first", "second", "third"]);
    expect(saving).toEqual([true, false]);
    expect(scheduler.saving).toBe(false);
  });
});
