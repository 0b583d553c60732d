// A stored file fetched into the library by the program itself: the bytes go from the network to
// the disk without entering the page, whose requests each cost a round trip through the web
// process and whose bodies arrive in small pieces.
import { Channel, ipc, type InvokeArgs } from "../../framework/page/index";
import type { DownloadOptions } from "./backend";

type Invoke = <T>(cmd: string, args?: InvokeArgs) => Promise<T>;

/**
 * Downloads `url` for the library file at the absolute `path` (see `LibraryBackend.download`).
 * An abort stops it, and the promise settles once the program has let go of the file.
 */
export async function fetchInto(invoke: Invoke, path: string, url: string, options: DownloadOptions): Promise<{ size: number; modifiedMs: number }> {
  options.signal?.throwIfAborted();
  const id = crypto.randomUUID();
  const cancel = () => void invoke("file_download_cancel", { id }).catch(() => undefined);
  options.signal?.addEventListener("abort", cancel, { once: true });
  let channel: Channel<{ done: number; total: number }> | undefined;
  if (options.onProgress) {
    const report = options.onProgress;
    channel = new Channel();
    channel.onmessage = (m) => report(m.done, m.total);
  }
  try {
    return await invoke<{ size: number; modifiedMs: number }>("file_download", { path, url, hash: options.hash, place: options.place, id, onProgress: channel ?? null });
  } finally {
    options.signal?.removeEventListener("abort", cancel);
    if (channel) ipc()?.unregisterCallback(channel.id);
  }
}
