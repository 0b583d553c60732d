// Telling a video file that holds only sound: the container is read with the
// demuxer, which asks for the few ranges it needs (headers, track tables) and
// nothing else. Any failure counts as "not audio-only".
import type { LibraryReader } from "../backend";

/** Anything the demuxer can read ranges from. */
export interface RangeSource {
  readonly size: number;
  read(start: number, end: number): Promise<Uint8Array>;
}

/** The cache key of a file: path, size and modification time; none without size and time. */
export function audioOnlyKey(path: string, sizeBytes: number | undefined, modifiedMs: number | undefined): string | undefined {
  if (sizeBytes === undefined && modifiedMs === undefined) return undefined;
  return `${path}|${sizeBytes ?? ""}|${modifiedMs ?? ""}`;
}

/** Bytes handed to the demuxer by every check of this page, for the figures. */
export const bytesRead = { total: 0, files: 0 };

/** True when the container has an audio track and no video track. */
export async function isAudioOnlySource(source: RangeSource): Promise<boolean> {
  const { Input, CustomSource, ALL_FORMATS } = await import("mediabunny");
  bytesRead.files++;
  const input = new Input({
    formats: ALL_FORMATS,
    source: new CustomSource({
      getSize: () => source.size,
      read: async (start, end) => {
        const bytes = await source.read(start, end);
        bytesRead.total += bytes.byteLength;
        return bytes;
      },
    }),
  });
  try {
    const [videos, audios] = [await input.getVideoTracks(), await input.getAudioTracks()];
    return videos.length === 0 && audios.length > 0;
  } catch {
    return false;
  } finally {
    input.dispose();
  }
}

/** The same test on a file outside the library (an import, a drop), not cached. */
export async function isAudioOnlyFile(file: Blob | RangeSource): Promise<boolean> {
  try {
    const source: RangeSource =
      file instanceof Blob ? { size: file.size, read: async (start, end) => new Uint8Array(await file.slice(start, end).arrayBuffer()) } : file;
    return await isAudioOnlySource(source);
  } catch {
    return false;
  }
}

/** Checks a library file through its reader, closing the reader after. */
export async function isAudioOnlyReader(open: () => Promise<LibraryReader>): Promise<boolean> {
  let reader: LibraryReader | undefined;
  try {
    reader = await open();
    return await isAudioOnlySource(reader);
  } catch {
    return false;
  } finally {
    await reader?.close().catch(() => undefined);
  }
}
