// Bytes between the library and storage for sync: hashing a library file, and downloading a
// stored version into a ".download" file beside its path that is renamed into place only when
// it came whole.
import { sha256 } from "@noble/hashes/sha256";
import { bytesToHex } from "@noble/hashes/utils";
import { isDownloadFailure, type LibraryBackend } from "../../library/backend";
import { baseName, joinPath, parentPath } from "../../library/paths";
import { t } from "../../i18n/index";

export const READ_BYTES = 4 * 1024 * 1024;
export const STALL_MS = 30_000;

/** Lower-case hex SHA-256 of a library file: by the program where it can, else read 4 MiB at a time. */
export async function hashFile(lib: LibraryBackend, path: string): Promise<{ hash: string; size: number }> {
  if (lib.sha256) return lib.sha256(path);
  const reader = await lib.openReader(path);
  try {
    const sum = sha256.create();
    for (let at = 0; at < reader.size; at += READ_BYTES) sum.update(await reader.read(at, Math.min(reader.size, at + READ_BYTES)));
    return { hash: bytesToHex(sum.digest()), size: reader.size };
  } finally {
    await reader.close();
  }
}

export const downloadName = (path: string) => joinPath(parentPath(path), `.${baseName(path)}.download`);

export class StorageRefused extends Error {}

/** The failure of a download the program made, in the sync's own words. */
function downloadError(error: unknown): unknown {
  if (!isDownloadFailure(error)) return error;
  switch (error.kind) {
    case "stalled":
      return new Error(t("the download stalled"));
    case "refused":
      return new StorageRefused(t("storage refused it ({status})", [error.status ?? 0]));
    case "unreachable":
      return new StorageRefused(t("storage couldn't be reached (offline, or it doesn't take this app's uploads)"), { cause: error.message });
    case "mismatch":
      return new Error(t("the downloaded file isn't the one in the cloud"));
    default:
      return new Error(error.message);
  }
}

/**
 * Fetches `url` into the ".download" file of `path` and puts it in place: by `place` when given
 * (it looks at `path` again and renames the file into place or elsewhere; it is told the
 * download's modification time when known, which a rename keeps), else onto `path`. Nothing is
 * left behind on failure. A stall of 30 s without data aborts. Answers the placed file's
 * modification time when the download put it onto `path` and knows it.
 *
 * Where the library can, the program downloads the bytes itself and keeps them only when their
 * SHA-256 is `expected.hash`; the page never sees them.
 */
export async function downloadTo(
  lib: LibraryBackend,
  path: string,
  url: () => Promise<string>,
  expected: { hash: string; size: number },
  onProgress: (done: number) => void,
  place?: (temp: string, modifiedMs: number | null) => Promise<void>,
): Promise<{ modifiedMs: number | null }> {
  if (lib.download) {
    const address = await url();
    const size = expected.size;
    let landed: { modifiedMs: number };
    try {
      landed = await lib.download(path, address, {
        hash: expected.hash,
        place: place === undefined,
        onProgress: size >= PROGRESS_FROM_BYTES ? (done) => onProgress(Math.min(1, done / size)) : undefined,
      });
    } catch (error) {
      throw downloadError(error);
    }
    if (place === undefined) return { modifiedMs: landed.modifiedMs };
    try {
      await place(downloadName(path), landed.modifiedMs);
    } catch (error) {
      await lib.remove(downloadName(path)).catch(() => undefined);
      throw error;
    }
    return { modifiedMs: null };
  }
  await fetchThroughPage(lib, path, url, expected.size, onProgress, place ?? ((temp) => lib.rename(temp, path)));
  return { modifiedMs: null };
}

/** Files smaller than this come down too fast for progress to show. */
const PROGRESS_FROM_BYTES = 1024 * 1024;

async function fetchThroughPage(
  lib: LibraryBackend,
  path: string,
  url: () => Promise<string>,
  size: number,
  onProgress: (done: number) => void,
  place: (temp: string, modifiedMs: null) => Promise<void>,
): Promise<void> {
  const temp = downloadName(path);
  const stop = new AbortController();
  let stalled = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const arm = () => {
    clearTimeout(timer);
    timer = setTimeout(() => {
      stalled = true;
      stop.abort();
    }, STALL_MS);
  };
  arm();
  let writer: Awaited<ReturnType<LibraryBackend["openWriter"]>> | undefined;
  try {
    const address = await url();
    arm();
    let answer: Response;
    try {
      answer = await fetch(address, { signal: stop.signal });
    } catch (error) {
      if (stalled) throw new Error(t("the download stalled"));
      throw new StorageRefused(t("storage couldn't be reached (offline, or it doesn't take this app's uploads)"), { cause: error });
    }
    arm();
    if (!answer.ok || !answer.body) throw new StorageRefused(t("storage refused it ({status})", [answer.status]));
    await lib.mkdir(parentPath(path));
    writer = await lib.openWriter(temp);
    const reader = answer.body.getReader();
    const batch: Uint8Array[] = [];
    let batched = 0;
    let done = 0;
    const flush = async () => {
      if (batched === 0) return;
      await writer!.write(new Blob(batch as BlobPart[]));
      batch.length = 0;
      batched = 0;
    };
    for (;;) {
      let chunk: ReadableStreamReadResult<Uint8Array>;
      try {
        chunk = await reader.read();
      } catch (error) {
        if (stalled) throw new Error(t("the download stalled"));
        throw error;
      }
      if (chunk.done) break;
      arm();
      batch.push(chunk.value);
      batched += chunk.value.byteLength;
      done += chunk.value.byteLength;
      if (batched >= READ_BYTES) await flush();
      onProgress(size === 0 ? 1 : Math.min(1, done / size));
    }
    await flush();
    await writer.close();
    writer = undefined;
    await place(temp, null);
  } catch (error) {
    if (writer) await writer.close().catch(() => undefined);
    await lib.remove(temp).catch(() => undefined);
    throw error;
  } finally {
    clearTimeout(timer);
  }
}
