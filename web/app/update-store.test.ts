import { describe, expect, it, vi } from "vitest";
import { makeUpdates, updateAddress, updateProgress, versionLabel, type UpdaterCalls } from "./update-store";

describe("version labels and progress", () => {
  it.each([
    ["0.2.0", "0.2"],
    [" 1.3.0 ", "1.3"],
    ["1.3.1", "1.3.1"],
    ["0.1.16", "0.1.16"],
    ["2.0", "2.0"],
    ["1.0.0-beta", "1.0.0-beta"],
  ])("%s reads %s", (version, label) => expect(versionLabel(version)).toBe(label));

  it.each([
    [50, 100, 0.5],
    [150, 100, 1],
    [10, 0, null],
    [10, null, null],
    [10, undefined, null],
  ])("%s of %s is %s", (received, total, share) => expect(updateProgress(received, total)).toBe(share));

  it.each([
    ["https://velmora.example/download", "https://velmora.example/download"],
    ["http://127.0.0.1:8/x", "http://127.0.0.1:8/x"],
    ["javascript:alert(1)", null],
    ["file:///etc/passwd", null],
    ["velmora://shared", null],
    ["not an address", null],
    [null, null],
  ])("the update address %s opens as %s", (url, opened) => expect(updateAddress(url)).toBe(opened));
});

function fakeUpdater(overrides: Partial<UpdaterCalls> = {}) {
  const calls: string[] = [];
  const updater: UpdaterCalls = {
    check: vi.fn(async () => {
      calls.push("check");
      return { rid: calls.length, version: "0.2.0" };
    }),
    download: vi.fn(async (rid, onEvent) => {
      calls.push(`download ${rid}`);
      onEvent({ event: "Started", data: { contentLength: 200 } });
      onEvent({ event: "Progress", data: { chunkLength: 50 } });
      onEvent({ event: "Progress", data: { chunkLength: 150 } });
      onEvent({ event: "Finished" });
    }),
    install: vi.fn(async (rid) => void calls.push(`install ${rid}`)),
    close: vi.fn(async (rid) => void calls.push(`close ${rid}`)),
    relaunch: vi.fn(async () => void calls.push("relaunch")),
    ...overrides,
  };
  return { updater, calls };
}

describe("the update flow", () => {
  it("checks, downloads with progress, and installs then relaunches", async () => {
    const { updater, calls } = fakeUpdater();
    const updates = makeUpdates(updater, () => true);
    const seen: (number | null)[] = [];
    updater.download = vi.fn(async (_rid, onEvent) => {
      onEvent({ event: "Started", data: {} });
      onEvent({ event: "Progress", data: { chunkLength: 5 } });
      seen.push(updates.progress);
    });
    await updates.check();
    expect([updates.phase, updates.version, seen]).toEqual(["ready", "0.2.0", [null]]);
    await updates.check(); // a check while ready leaves it as it is
    expect(calls).toEqual(["check"]);
    await updates.restart();
    expect(calls).toEqual(["check", "install 1", "relaunch"]);
    expect(updates.phase).toBe("installing");
  });

  it("shares one running check, and reports a known size as a share", async () => {
    const { updater, calls } = fakeUpdater();
    const updates = makeUpdates(updater, () => true);
    await Promise.all([updates.check(), updates.check()]);
    expect(calls).toEqual(["check", "download 1"]);
    expect(updates.progress).toBe(1);
  });

  it.each([
    ["nothing offered", { check: async () => null }, "current", null],
    ["the check failing", { check: async () => Promise.reject(new Error("offline")) }, "failed", "check"],
    ["a forged archive", { download: async () => Promise.reject(new Error("The signature doesn't match.")) }, "failed", "check"],
  ])("%s ends %s", async (_, overrides, phase, step) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const updates = makeUpdates(fakeUpdater(overrides as Partial<UpdaterCalls>).updater, () => true);
    await updates.check();
    expect([updates.phase, updates.failedStep]).toEqual([phase, step]);
  });

  it("a failed install drops the held update, and the next check downloads again", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { updater, calls } = fakeUpdater({ install: async () => Promise.reject(new Error("read-only")) });
    const updates = makeUpdates(updater, () => true);
    await updates.check();
    await updates.restart();
    expect([updates.phase, updates.failedStep]).toEqual(["failed", "install"]);
    await updates.restart(); // nothing held: nothing happens
    await updates.check();
    expect(calls).toEqual(["check", "download 1", "check", "download 3"]);
    expect(updates.phase).toBe("ready");
  });

  it("does nothing where updates aren't supported", async () => {
    const { updater, calls } = fakeUpdater();
    const updates = makeUpdates(updater, () => false);
    await updates.check();
    expect([updates.phase, calls]).toEqual(["idle", []]);
  });
});
