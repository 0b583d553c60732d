// Where sharing gets its uploads from. This stand-in sends the parts one at a
// time through the same service calls; it gives way to the shared uploader.
import { CloudError } from "../errors";
import { cloudRequest } from "../request";

export interface UploadSource {
  size: number;
  read(start: number, end: number): Promise<Uint8Array>;
}

export interface UploadRequest {
  name: string;
  source: UploadSource;
  contentType: string;
  orgId?: string;
  copyOf?: string;
  partSize?: number;
  onProgress?: (done: number, total: number) => void;
  signal?: AbortSignal;
}

export interface StoredObject {
  id: string;
  key: string;
  size: number;
}

interface UploadAnswer {
  id: string;
  partCount: number;
  partSize: number;
  parts: { partNumber: number; url: string }[];
}

export async function uploadFile(request: UploadRequest): Promise<StoredObject> {
  const { name, source, contentType, orgId, copyOf, partSize, onProgress, signal } = request;
  const body: Record<string, unknown> = { name, size: source.size, contentType };
  if (orgId !== undefined) body["orgId"] = orgId;
  if (copyOf !== undefined) body["copyOf"] = copyOf;
  if (partSize !== undefined) body["partSize"] = partSize;
  const upload = await cloudRequest<UploadAnswer>("POST", "/v1/uploads", body);
  const path = `/v1/uploads/${encodeURIComponent(upload.id)}`;
  try {
    const etags: { partNumber: number; etag: string }[] = [];
    let done = 0;
    onProgress?.(0, source.size);
    for (let n = 1; n <= upload.partCount; n++) {
      if (signal?.aborted) throw signal.reason;
      const bytes = await source.read((n - 1) * upload.partSize, Math.min(source.size, n * upload.partSize));
      const { parts } = await cloudRequest<{ parts: { partNumber: number; url: string }[] }>("POST", `${path}/parts`, { partNumbers: [n] });
      const url = parts.find((part) => part.partNumber === n)?.url;
      if (url === undefined) throw new Error("no address");
      const answer = await fetch(url, { method: "PUT", body: bytes as BodyInit, ...(signal ? { signal } : {}) });
      const etag = answer.headers.get("etag");
      if (!answer.ok || etag === null) throw new Error(`Storage answered ${answer.status}`);
      etags.push({ partNumber: n, etag });
      done += bytes.length;
      onProgress?.(done, source.size);
    }
    return await cloudRequest<StoredObject>("POST", `${path}/complete`, { parts: etags });
  } catch (error) {
    await cloudRequest("DELETE", path).catch(() => undefined);
    if (signal?.aborted) throw new CloudError(0, "cancelled", "The upload was cancelled.");
    if (error instanceof CloudError) throw error;
    throw new CloudError(0, "upload_failed", "The upload didn't finish. Check your connection and try again.");
  }
}
