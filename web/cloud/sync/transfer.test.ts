import { describe, expect, it } from "vitest";
import type { DownloadFailure, LibraryBackend } from "../../library/backend";
import { downloadTo, StorageRefused } from "./transfer";

/** A library whose program-side download fails as given, recording what else is asked of it. */
function failingLibrary(failure: DownloadFailure | string) {
  const removed: string[] = [];
  const lib = {
    download: async () => {
      throw failure;
    },
    remove: async (path: string) => void removed.push(path),
  } as unknown as LibraryBackend;
  return { lib, removed };
}

describe("a download the program makes", () => {
  it.each([
    [{ kind: "stalled", message: "The download stalled." }, "the download stalled", Error],
    [{ kind: "refused", message: "Storage refused it (403).", status: 403 }, "storage refused it (403)", StorageRefused],
    [{ kind: "unreachable", message: "Storage couldn't be reached: refused" }, "storage couldn't be reached (offline, or it doesn't take this app's uploads)", StorageRefused],
    [{ kind: "mismatch", message: "x" }, "the downloaded file isn't the one in the cloud", Error],
    [{ kind: "disk", message: "Couldn't write the download: No space left on device." }, "Couldn't write the download: No space left on device.", Error],
  ] as const)("fails in the sync's words: %o", async (failure, text, kind) => {
    const { lib } = failingLibrary(failure as DownloadFailure);
    const error = await downloadTo(lib, "Scripts/a.txt", async () => "http://127.0.0.1:1/x", { hash: "0".repeat(64), size: 3 }, () => {}).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(kind);
    expect((error as Error).message).toBe(text);
  });

  it("a place that fails removes the verified download", async () => {
    const removed: string[] = [];
    const lib = {
      download: async () => ({ size: 3, modifiedMs: 5 }),
      remove: async (path: string) => void removed.push(path),
    } as unknown as LibraryBackend;
    const placing = downloadTo(lib, "Scripts/a.txt", async () => "http://127.0.0.1:1/x", { hash: "0".repeat(64), size: 3 }, () => {}, async () => {
      throw new Error("the disk refused");
    });
    await expect(placing).rejects.toThrow("the disk refused");
    expect(removed).toEqual(["Scripts/.a.txt.download"]);
  });
});
