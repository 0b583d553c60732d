// Reading entries of untrusted zip files (.odt, .docx, .pages) with a cap on
// what they may expand to, so a small crafted file cannot exhaust memory.

import { unzipSync, zipSync } from "fflate";

export interface ZipLimits {
  /** Largest size one entry may declare, in bytes. */
  maxEntryBytes: number;
  /** Largest sum of the declared sizes of the entries taken. */
  maxTotalBytes: number;
}

export const defaultZipLimits: ZipLimits = {
  maxEntryBytes: 64 * 1024 * 1024,
  maxTotalBytes: 192 * 1024 * 1024,
};

export class ZipTooLargeError extends Error {
  constructor(name: string) {
    super(`The zip entry "${name}" is too large to read.`);
    this.name = "ZipTooLargeError";
  }
}

/**
 * The entries whose names pass `want`, inflated. Sizes are checked against
 * the declared sizes before anything is inflated, and inflation writes into a
 * buffer of exactly the declared size, so an entry that lies about its size
 * cannot grow past it. Throws on a damaged archive or an entry over the limits.
 */
export function readZipEntries(
  bytes: Uint8Array,
  want: (name: string) => boolean,
  limits: ZipLimits = defaultZipLimits,
): Map<string, Uint8Array> {
  let total = 0;
  const files = unzipSync(bytes, {
    filter: (file) => {
      if (!want(file.name)) return false;
      total += file.originalSize;
      if (file.originalSize > limits.maxEntryBytes || total > limits.maxTotalBytes) {
        throw new ZipTooLargeError(file.name);
      }
      return true;
    },
  });
  return new Map(Object.entries(files));
}

/** A new archive of the given entries, stored without compression. */
export function storeZip(entries: ReadonlyMap<string, Uint8Array>): Uint8Array {
  const input: Record<string, [Uint8Array, { level: 0 }]> = {};
  for (const [name, data] of entries) input[name] = [data, { level: 0 }];
  return zipSync(input);
}
