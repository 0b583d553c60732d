import { t } from "../i18n/index";
import { CloudError } from "./errors";
import { cloudRequest } from "./request";

// Files go up to the cloud's storage in parts, on addresses the cloud hands out: three workers,
// three tries per part, and a deleted upload whenever anything fails, so nothing half-finished
// stays in the account's storage.

/** What the storage answered to one part: its status and its `ETag` header, if any. */
export interface PartSent {
  status: number;
  etag: string | null;
}

/** The bytes to send: their size, and a reader of the half-open range [start, end). */
export interface UploadSource {
  size: number;
  read(start: number, end: number): Promise<Uint8Array | ArrayBuffer | Blob>;
  /**
   * Sends the range to a part address itself, without its bytes passing through the page (a
   * library file goes straight from the disk); when present, `read` isn't used.
   */
  send?(start: number, end: number, url: string, signal: AbortSignal): Promise<PartSent>;
}

export interface UploadRequest {
  /** The object's name in the account's storage, e.g. "shared/{uuid}/manifest.json". */
  name: string;
  source: UploadSource;
  contentType: string;
  orgId?: string;
  /** The id of the object this is a derived copy of. */
  copyOf?: string;
  /** A wish; the cloud chooses the part size. */
  partSize?: number;
  onProgress?: (done: number, total: number) => void;
  signal?: AbortSignal;
}

export interface PartAddress {
  partNumber: number;
  url: string;
}

/** The cloud's answer to creating an upload; `parts` may hold only some addresses. */
export interface UploadAnswer {
  id: string;
  key: string;
  partCount: number;
  partSize: number;
  parts: PartAddress[];
}

/** The stored object the completed upload became. */
export interface StoredObject {
  id: string;
  key: string;
  size: number;
  contentType?: string;
  [field: string]: unknown;
}

export interface UploadPartsOptions {
  source: UploadSource;
  onProgress?: (done: number, total: number) => void;
  signal?: AbortSignal;
}

const workerCount = 3;
const triesPerPart = 3;
const addressBatch = 100;

/** Creates the upload of `request.source` under `request.name` without sending anything yet. */
export function createUpload(request: UploadRequest): Promise<UploadAnswer> {
  const body: Record<string, unknown> = { name: request.name, size: request.source.size, contentType: request.contentType };
  if (request.orgId !== undefined) body["orgId"] = request.orgId;
  if (request.copyOf !== undefined) body["copyOf"] = request.copyOf;
  if (request.partSize !== undefined) body["partSize"] = request.partSize;
  return cloudRequest<UploadAnswer>("POST", "/v1/uploads", body);
}

/** Forgets an upload that won't be sent, so nothing unfinished stays in the account's storage. */
export async function dropUpload(upload: Pick<UploadAnswer, "id">): Promise<void> {
  await cloudRequest("DELETE", `/v1/uploads/${encodeURIComponent(upload.id)}`).catch(() => undefined);
}

/** Creates an upload of `request.source` under `request.name`, sends it and completes it. */
export async function uploadFile(request: UploadRequest): Promise<StoredObject> {
  const upload = await createUpload(request);
  return uploadParts(upload, { source: request.source, onProgress: request.onProgress, signal: request.signal });
}

/** Sends the parts of an upload created elsewhere and completes it. */
export async function uploadParts(upload: UploadAnswer, options: UploadPartsOptions): Promise<StoredObject> {
  const { source, onProgress, signal } = options;
  const { id, partCount, partSize } = upload;
  const size = source.size;
  const base = `/v1/uploads/${encodeURIComponent(id)}`;

  const addresses = new Map<number, string>();
  for (const part of upload.parts ?? []) addresses.set(part.partNumber, part.url);
  // Part numbers whose addresses a batch request is fetching right now.
  const fetching = new Map<number, Promise<void>>();
  const etags = new Map<number, string>();
  let done = 0;
  let next = 1;
  let failure: { error: unknown } | null = null;
  // Stops every worker's request at once, on cancellation or on the first failure.
  const stop = new AbortController();
  const onAbort = () => stop.abort();
  signal?.addEventListener("abort", onAbort);
  if (signal?.aborted) stop.abort();
  onProgress?.(0, size);

  const remember = (parts: PartAddress[]) => {
    for (const part of parts) addresses.set(part.partNumber, part.url);
  };

  async function addressOf(n: number, fresh: boolean): Promise<string> {
    if (!fresh) {
      // (Checked without waiting first, so a batch that another worker is asking for is seen.)
      const pending = fetching.get(n);
      if (pending) await pending;
      const known = addresses.get(n);
      if (known !== undefined) return known;
    }
    let numbers: number[];
    if (fresh) numbers = [n];
    else {
      numbers = [];
      for (let k = n; k <= partCount && k < n + addressBatch; k++) if (k === n || !addresses.has(k)) numbers.push(k);
    }
    const asked = cloudRequest<{ parts: PartAddress[] }>("POST", `${base}/parts`, { partNumbers: numbers }).then((answer) => remember(answer.parts ?? []));
    if (!fresh) {
      const settled = asked.catch(() => undefined);
      for (const k of numbers) fetching.set(k, settled);
      void settled.then(() => {
        for (const k of numbers) if (fetching.get(k) === settled) fetching.delete(k);
      });
    }
    await asked;
    const url = addresses.get(n);
    if (url === undefined) throw new Error(`The cloud gave no address for part ${n}.`);
    return url;
  }

  async function sendPart(n: number): Promise<void> {
    const start = (n - 1) * partSize;
    const end = Math.min(size, n * partSize);
    // Read once; every try sends the same bytes. A source that sends by itself holds none.
    const bytes = source.send ? undefined : await source.read(start, end);
    const put = async (url: string): Promise<PartSent> => {
      if (source.send) return source.send(start, end, url, stop.signal);
      const answer = await fetch(url, { method: "PUT", body: bytes as BodyInit, signal: stop.signal });
      return { status: answer.status, etag: answer.headers.get("etag") };
    };
    let lastFailure: unknown = null;
    for (let attempt = 1; attempt <= triesPerPart; attempt++) {
      if (stop.signal.aborted) throw lastFailure ?? new Error("Stopped.");
      const url = await addressOf(n, attempt > 1);
      try {
        const answer = await put(url);
        const etag = answer.etag;
        if (answer.status >= 200 && answer.status <= 299 && etag) {
          etags.set(n, etag);
          done += end - start;
          onProgress?.(done, size);
          return;
        }
        lastFailure = new Error(`Storage answered ${answer.status}`);
      } catch (error) {
        lastFailure = error;
        if (stop.signal.aborted) throw error;
      }
    }
    throw lastFailure;
  }

  async function worker(): Promise<void> {
    while (failure === null && !stop.signal.aborted) {
      const n = next++;
      if (n > partCount) return;
      try {
        await sendPart(n);
      } catch (error) {
        failure ??= { error };
        stop.abort();
        return;
      }
    }
  }

  try {
    await Promise.all(Array.from({ length: Math.min(workerCount, partCount) }, () => worker()));
    if (signal?.aborted) throw new Error("Cancelled.");
    if (failure !== null) throw (failure as { error: unknown }).error;
    const parts = [...etags.entries()].sort((a, b) => a[0] - b[0]).map(([partNumber, etag]) => ({ partNumber, etag }));
    return await cloudRequest<StoredObject>("POST", `${base}/complete`, { parts });
  } catch (error) {
    await cloudRequest("DELETE", base).catch(() => undefined);
    if (signal?.aborted) throw new CloudError(0, "cancelled", t("The upload was cancelled."));
    if (error instanceof CloudError) throw error;
    throw new CloudError(0, "upload_failed", t("The upload didn't finish. Check your connection and try again."));
  } finally {
    signal?.removeEventListener("abort", onAbort);
  }
}
