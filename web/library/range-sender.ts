// A range of a library file sent to an upload address by the program itself: the bytes go from
// the disk to the network without entering the page, whose own network path would hand them
// over in small pieces, many times slower than the link.
import type { InvokeArgs } from "../../framework/page/index";
import type { RangeSent } from "./backend";

type Invoke = <T>(cmd: string, args?: InvokeArgs) => Promise<T>;

/**
 * PUTs the bytes of the file at the absolute `path` from `start` up to `end` to `url`; answers
 * the storage's status and `ETag`. An abort stops the send, and the promise settles once the
 * program has let go of it.
 */
export async function sendRange(invoke: Invoke, path: string, start: number, end: number, url: string, signal: AbortSignal): Promise<RangeSent> {
  signal.throwIfAborted();
  const id = crypto.randomUUID();
  const cancel = () => void invoke("file_part_cancel", { id }).catch(() => undefined);
  signal.addEventListener("abort", cancel, { once: true });
  try {
    const answer = await invoke<RangeSent>("file_part_send", { path, start, end, url, id });
    return { status: answer.status, etag: answer.etag ?? null };
  } finally {
    signal.removeEventListener("abort", cancel);
  }
}
