// The one interface both storages of the library answer: the app's data folder
// through the files plugin, or the browser's origin-private file system.

export interface LibraryEntry {
  name: string;
  /** The listed folder joined with the name. */
  path: string;
  kind: "dir" | "file";
  sizeBytes?: number;
  modifiedMs?: number;
  createdMs?: number;
}

export interface LibraryReader {
  readonly size: number;
  /** The bytes from `start` up to `end`, fewer when the file ends first. */
  read(start: number, end: number): Promise<Uint8Array>;
  /**
   * Sends the bytes from `start` up to `end` to an upload address with PUT, from the program
   * itself rather than through the page; answers the storage's status and `ETag`. Only readers
   * of files on disk have it.
   */
  send?(start: number, end: number, url: string, signal: AbortSignal): Promise<RangeSent>;
  close(): Promise<void>;
}

/** What an upload address answered to a range sent to it. */
export interface RangeSent {
  status: number;
  etag: string | null;
}

export interface DownloadOptions {
  hash: string;
  place: boolean;
  /** Bytes so far and the whole length (0 when storage didn't say), a few times a second. */
  onProgress?: (done: number, total: number) => void;
  signal?: AbortSignal;
}

/** Why a download into the library failed. */
export interface DownloadFailure {
  kind: "refused" | "unreachable" | "stalled" | "mismatch" | "cancelled" | "disk";
  message: string;
  /** Storage's answer, for "refused". */
  status?: number;
}

export function isDownloadFailure(error: unknown): error is DownloadFailure {
  return typeof error === "object" && error !== null && typeof (error as DownloadFailure).kind === "string" && typeof (error as DownloadFailure).message === "string";
}

export interface LibraryWriter {
  /** Appends the blob's bytes. */
  write(blob: Blob): Promise<void>;
  /** Writes bytes at a position, for files whose head is finished last; only the browser's storage has it. */
  writeAt?(position: number, bytes: Uint8Array): Promise<void>;
  close(): Promise<void>;
  /** Drops what was written; the file stays as it was before. */
  abort?(): Promise<void>;
}

export interface MediaUrl {
  url: string;
  /** Call when the URL is no longer shown. */
  revoke(): void;
}

/** Anything with a size that can be cut into slices: a Blob, or a file the caller reads in parts. */
export interface SliceSource {
  readonly size: number;
  slice(start: number, end: number): Blob | ArrayBuffer | Uint8Array | Promise<Blob | ArrayBuffer | Uint8Array>;
}

export interface LibraryBackend {
  readonly kind: "disk" | "opfs";
  list(path: string): Promise<LibraryEntry[]>;
  mkdir(path: string): Promise<void>;
  remove(path: string): Promise<void>;
  /** Removes a folder only when nothing, hidden files included, is left in it; fails otherwise. */
  removeEmptyFolder(path: string): Promise<void>;
  rename(from: string, to: string): Promise<void>;
  exists(path: string): Promise<boolean>;
  /** A file's size and modification time in one call; null when no file is there. */
  stat?(path: string): Promise<{ size: number; modifiedMs: number } | null>;
  /** Every name in a folder, hidden ones included, in one call; none when there is no folder. */
  listNames?(path: string): Promise<string[]>;
  /**
   * Downloads `url` into the hidden ".download" file beside `path` from the program itself, the
   * bytes never entering the page; keeps it only when the whole body has the SHA-256 `hash`, and
   * then renames it onto `path` unless `place` is false (the verified ".download" file is left
   * for the caller). Fails with a `DownloadFailure` and leaves no ".download" file. Only the
   * library on disk has it.
   */
  download?(path: string, url: string, options: DownloadOptions): Promise<{ size: number; modifiedMs: number }>;
  /** The file's SHA-256 (lower-case hex) and size, read where it lies rather than through the page. */
  sha256?(path: string): Promise<{ hash: string; size: number }>;
  writeBlob(path: string, blob: Blob): Promise<void>;
  readBlob(path: string): Promise<Blob>;
  openReader(path: string): Promise<LibraryReader>;
  readText(path: string): Promise<string>;
  writeText(path: string, text: string): Promise<void>;
  mediaUrl(path: string): Promise<MediaUrl>;
  openWriter(path: string): Promise<LibraryWriter>;
  freeSpace(): Promise<number | undefined>;
  absolutePath?(path: string): Promise<string>;
  /** Appends bytes [from, to) of a file on disk (an absolute path) to a library file; answers how many. */
  copyRange?(source: string, path: string, from: number, to: number): Promise<number>;
}

/** Slices of this size carry every large file between the page and the storage. */
export const SLICE_BYTES = 4 * 1024 * 1024;

export async function sliceBytes(source: SliceSource, start: number, end: number): Promise<Uint8Array> {
  const part = await source.slice(start, end);
  if (part instanceof Uint8Array) return part;
  if (part instanceof ArrayBuffer) return new Uint8Array(part);
  return new Uint8Array(await part.arrayBuffer());
}

/**
 * The range as a Blob, its bytes freed from the page's heap at once: for a consumer such as an
 * upload that only hands the range on, so a large file doesn't leave a part-sized buffer per
 * range waiting for the collector.
 */
export async function readRangeBlob(reader: LibraryReader, start: number, end: number): Promise<Blob> {
  const bytes = await reader.read(start, end);
  const blob = new Blob([bytes as BlobPart]);
  releaseBytes(bytes);
  return blob;
}

/**
 * Frees the memory of a slice this code made, now rather than at the next
 * collection: with a new 4 MiB buffer per slice, waiting for the collector lets
 * a large save grow the page by tens of MiB.
 */
export function releaseBytes(bytes: Uint8Array): void {
  const buffer = bytes.buffer as ArrayBuffer & { transfer?: (length: number) => ArrayBuffer };
  if (bytes.byteOffset === 0 && bytes.byteLength === buffer.byteLength) buffer.transfer?.(0);
}
