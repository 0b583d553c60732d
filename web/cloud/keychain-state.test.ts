import { afterEach, describe, expect, it, vi } from "vitest";
import { keychainState } from "./keychain-state";

afterEach(() => vi.useRealTimers());

describe("keychainState.asking", () => {
  it.each([
    ["a quick answer never says the system asks", 200, false],
    ["a call waiting on the system's window says so until it answers", 5000, true],
  ])("%s", async (_, answerAfterMs, askedMeanwhile) => {
    vi.useFakeTimers();
    let answer!: (value: string) => void;
    const call = keychainState.waitOn(new Promise<string>((resolve) => (answer = resolve)));
    await vi.advanceTimersByTimeAsync(answerAfterMs - 1);
    expect(keychainState.asking).toBe(askedMeanwhile);
    answer("token");
    await expect(call).resolves.toBe("token");
    expect(keychainState.asking).toBe(false);
  });

  it("clears when the call fails", async () => {
    vi.useFakeTimers();
    let fail!: (error: Error) => void;
    const call = keychainState.waitOn(new Promise<string>((_, reject) => (fail = reject)));
    await vi.advanceTimersByTimeAsync(3000);
    expect(keychainState.asking).toBe(true);
    fail(new Error("dismissed"));
    await expect(call).rejects.toThrow("dismissed");
    expect(keychainState.asking).toBe(false);
  });
});
