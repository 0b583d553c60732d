// The one reader of a take folder's "take.json". The file comes from disk and
// may be damaged or made by hand: only the shape below counts as a take, and a
// track's file must be a plain name inside the folder.
import type { LibraryBackend } from "./backend";
import { library } from "./library";
import { joinPath } from "./paths";
import { TAKE_FILE } from "./tree/build-tree";

export interface TakeTrack {
  role: "screen" | "camera";
  /** A file name inside the take folder. */
  file: string;
  durationMs: number;
  /** Wall-clock start in ms. */
  startedAtMs: number;
  /** "none", or a description of the sound. */
  audio?: string;
}

export interface TakeRecord {
  kind: "take";
  tracks: TakeTrack[];
}

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);
const isFiniteNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);
const isFolderFile = (value: unknown): value is string =>
  typeof value === "string" && value !== "" && !value.includes("/") && !value.includes("\\") && !value.includes("\0") && !value.startsWith(".") && value !== "..";

function readTrack(value: unknown): TakeTrack | null {
  if (!isObject(value)) return null;
  const { role, file, durationMs, startedAtMs, audio } = value;
  if ((role !== "screen" && role !== "camera") || !isFolderFile(file) || !isFiniteNumber(durationMs) || !isFiniteNumber(startedAtMs)) return null;
  if (audio !== undefined && typeof audio !== "string") return null;
  return { role, file, durationMs, startedAtMs, ...(audio === undefined ? {} : { audio }) };
}

/** The take a "take.json" text describes, or null when it isn't one. */
export function parseTakeFile(text: string): TakeRecord | null {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isObject(value) || value["kind"] !== "take" || !Array.isArray(value["tracks"])) return null;
  const tracks: TakeTrack[] = [];
  for (const entry of value["tracks"]) {
    const track = readTrack(entry);
    if (!track) return null;
    tracks.push(track);
  }
  return { kind: "take", tracks };
}

/** The take of a take folder, or null when its "take.json" is missing, unreadable or not a take. */
export async function readTakeFile(folder: string, lib: LibraryBackend = library()): Promise<TakeRecord | null> {
  const text = await lib.readText(joinPath(folder, TAKE_FILE)).catch(() => null);
  return text === null ? null : parseTakeFile(text);
}
