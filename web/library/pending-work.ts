// Work that a crash or quit can interrupt is listed in web storage while it
// runs, so the next start can repair it: recordings being written or finished
// ("recordings.pending", library paths) and takes whose files are still hidden
// ("takes.pending", {dir, names}). Each list also has an in-memory set of the
// entries this run made, which recovery leaves alone. A key is removed when its
// list becomes empty.

export const RECORDINGS_KEY = "recordings.pending";
export const TAKES_KEY = "takes.pending";

export interface PendingTake {
  /** The folder of the take's files. */
  dir: string;
  /** The hidden names of its screen and camera files, without extensions. */
  names: string[];
}

const recordingsThisRun = new Set<string>();
const takesThisRun = new Set<string>();

function readList(key: string): unknown[] {
  try {
    const value: unknown = JSON.parse(localStorage.getItem(key) ?? "[]");
    return Array.isArray(value) ? value : [];
  } catch {
    return [];
  }
}

function writeList(key: string, list: readonly unknown[]): void {
  try {
    if (list.length === 0) localStorage.removeItem(key);
    else localStorage.setItem(key, JSON.stringify(list));
  } catch (error) {
    console.warn(`Couldn't keep the list ${key}.`, error);
  }
}

/** Changes a stored list by a function of its current content, read afresh. */
export function updateList(key: string, change: (list: unknown[]) => unknown[]): void {
  writeList(key, change(readList(key)));
}

export const pendingRecordings = (): unknown[] => readList(RECORDINGS_KEY);
export const pendingTakes = (): unknown[] => readList(TAKES_KEY);

export function isPendingTake(value: unknown): value is PendingTake {
  if (typeof value !== "object" || value === null) return false;
  const entry = value as Record<string, unknown>;
  return typeof entry["dir"] === "string" && Array.isArray(entry["names"]) && entry["names"].every((name) => typeof name === "string");
}

/** A take's identity: its folder and names joined by line breaks. */
export const takeIdentity = (take: PendingTake) => [take.dir, ...take.names].join("\n");

/** A recording's writer has opened at `path`. */
export function markRecordingPending(path: string): void {
  recordingsThisRun.add(path);
  updateList(RECORDINGS_KEY, (list) => (list.includes(path) ? list : [...list, path]));
}

/** The recording at `path` is finished. */
export function unmarkRecordingPending(path: string): void {
  recordingsThisRun.delete(path);
  updateList(RECORDINGS_KEY, (list) => list.filter((entry) => entry !== path));
}

export const recordingThisRun = (path: string) => recordingsThisRun.has(path);

export function markTakePending(take: PendingTake): void {
  const id = takeIdentity(take);
  takesThisRun.add(id);
  updateList(TAKES_KEY, (list) => (list.some((entry) => isPendingTake(entry) && takeIdentity(entry) === id) ? list : [...list, take]));
}

export function unmarkTakePending(take: PendingTake): void {
  const id = takeIdentity(take);
  takesThisRun.delete(id);
  updateList(TAKES_KEY, (list) => list.filter((entry) => !(isPendingTake(entry) && takeIdentity(entry) === id)));
}

export const takeThisRun = (take: PendingTake) => takesThisRun.has(takeIdentity(take));
