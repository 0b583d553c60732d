// Whether a library file holds sound and no picture, for callers outside the
// library tree (measuring media for a project). Answers are kept per path, size
// and modification time; anything that fails counts as not audio-only.
import type { LibraryBackend } from "./backend";
import { library } from "./library";
import { baseName, parentPath } from "./paths";
import { audioOnlyKey, isAudioOnlyReader } from "./tree/audio-only";

const known = new Map<string, boolean>();

export async function isAudioOnly(path: string, lib: LibraryBackend = library()): Promise<boolean> {
  let key: string | undefined;
  try {
    const entry = (await lib.list(parentPath(path))).find((candidate) => candidate.name === baseName(path));
    if (!entry || entry.kind !== "file") return false;
    key = audioOnlyKey(path, entry.sizeBytes, entry.modifiedMs);
    const cached = key === undefined ? undefined : known.get(key);
    if (cached !== undefined) return cached;
  } catch {
    return false;
  }
  const answer = await isAudioOnlyReader(() => lib.openReader(path));
  if (key !== undefined) known.set(key, answer);
  return answer;
}
