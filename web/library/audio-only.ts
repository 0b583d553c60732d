// Whether a library file holds sound and no picture, found by reading only the
// parts of the file its container needs. Answers are kept per path, size and
// modification time; anything that fails counts as not audio-only.
import type { LibraryBackend } from "./backend";
import { library } from "./library";
import { baseName, parentPath } from "./paths";

const known = new Map<string, boolean>();

export async function isAudioOnly(path: string, lib: LibraryBackend = library()): Promise<boolean> {
  let key: string | undefined;
  try {
    const entry = (await lib.list(parentPath(path))).find((candidate) => candidate.name === baseName(path));
    if (!entry || entry.kind !== "file") return false;
    key = `${path}\n${entry.sizeBytes ?? ""}\n${entry.modifiedMs ?? ""}`;
    const cached = known.get(key);
    if (cached !== undefined) return cached;
  } catch {
    return false;
  }
  let answer = false;
  try {
    // Loaded on first use: most pages never measure a file.
    const { ALL_FORMATS, CustomSource, Input } = await import("mediabunny");
    const reader = await lib.openReader(path);
    const input = new Input({
      formats: ALL_FORMATS,
      source: new CustomSource({ getSize: () => reader.size, read: (start, end) => reader.read(start, end), dispose: () => void reader.close() }),
    });
    try {
      const [audio, video] = await Promise.all([input.getAudioTracks(), input.getVideoTracks()]);
      answer = audio.length > 0 && video.length === 0;
    } finally {
      input.dispose();
    }
  } catch {
    answer = false;
  }
  known.set(key, answer);
  return answer;
}
