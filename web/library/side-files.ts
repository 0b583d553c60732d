// Side files: records kept beside a library file under its whole name plus a
// suffix. Readers give nothing for a missing or damaged side file; only a
// failing storage makes them fail. Writers write compact JSON.
import type { LibraryBackend } from "./backend";
import { library } from "./library";
import { parseWebVtt, toWebVtt, type CaptionCue } from "./webvtt";

export type { CaptionCue } from "./webvtt";

export interface TranscriptWord {
  start: number;
  end: number;
  text: string;
  probability?: number;
}

export interface TranscriptSegment {
  start: number;
  end: number;
  text: string;
  words?: TranscriptWord[];
}

export interface Transcript {
  language?: string;
  duration?: number;
  segments: TranscriptSegment[];
  timing?: unknown;
}

export interface CaptionTrack {
  language: string;
  label: string;
  vtt: string;
  [key: string]: unknown;
}

export type SkippedKind = "skipped" | "reworded" | "unscripted";

export interface SkippedEntry {
  text: string;
  heard?: unknown;
  at: number;
  kind: SkippedKind;
  resolved?: boolean;
}

export interface CaptionCheckRecord {
  version: 1;
  flags: unknown[];
  [key: string]: unknown;
}

export const transcriptPath = (media: string) => media + ".transcript.json";
export const fillersPath = (media: string) => media + ".fillers.json";
export const captionsPath = (media: string) => media + ".captions.vtt";
export const captionCheckPath = (media: string) => media + ".caption-check.json";
export const skippedPath = (media: string) => media + ".skipped.json";
export const captionTracksPath = (media: string) => media + ".caption-tracks.json";

/** The parsed JSON of a file, or undefined when it is missing or isn't JSON. */
export async function readJson(path: string, lib: LibraryBackend = library()): Promise<unknown> {
  if (!(await lib.exists(path))) return undefined;
  const text = await lib.readText(path);
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

const writeJson = (path: string, value: unknown) => library().writeText(path, JSON.stringify(value));
const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);

const isTimed = (value: unknown): value is Record<string, unknown> =>
  isRecord(value) && typeof value["start"] === "number" && typeof value["end"] === "number" && typeof value["text"] === "string";

/** A transcript whose segments and words have their times and texts; anything else counts as missing. */
export function isTranscript(value: unknown): value is Transcript {
  if (!isRecord(value) || !Array.isArray(value["segments"])) return false;
  return value["segments"].every(
    (segment) => isTimed(segment) && (segment["words"] === undefined || (Array.isArray(segment["words"]) && segment["words"].every(isTimed))),
  );
}

const transcriptAt = async (path: string) => {
  const value = await readJson(path);
  return isTranscript(value) ? value : undefined;
};

export const readTranscript = (media: string) => transcriptAt(transcriptPath(media));
export const writeTranscript = (media: string, transcript: Transcript) => writeJson(transcriptPath(media), transcript);
export const readFillers = (media: string) => transcriptAt(fillersPath(media));
export const writeFillers = (media: string, transcript: Transcript) => writeJson(fillersPath(media), transcript);

export async function readCaptions(media: string): Promise<CaptionCue[] | undefined> {
  const lib = library();
  const path = captionsPath(media);
  if (!(await lib.exists(path))) return undefined;
  return parseWebVtt(await lib.readText(path));
}

/** A URL of the captions for a track element, or undefined when the media has none. */
export async function captionsUrl(media: string): Promise<{ url: string; revoke(): void } | undefined> {
  const lib = library();
  const path = captionsPath(media);
  if (!(await lib.exists(path))) return undefined;
  const url = URL.createObjectURL(new Blob([await lib.readText(path)], { type: "text/vtt" }));
  return { url, revoke: () => URL.revokeObjectURL(url) };
}

export const writeCaptions = (media: string, cues: readonly CaptionCue[]) => library().writeText(captionsPath(media), toWebVtt(cues));

export async function readCaptionTracks(media: string): Promise<CaptionTrack[]> {
  const value = await readJson(captionTracksPath(media));
  if (!Array.isArray(value)) return [];
  return value.filter(
    (entry): entry is CaptionTrack =>
      isRecord(entry) && typeof entry["language"] === "string" && typeof entry["label"] === "string" && typeof entry["vtt"] === "string",
  );
}

export const writeCaptionTracks = (media: string, tracks: readonly CaptionTrack[]) => writeJson(captionTracksPath(media), tracks);

const skippedKinds: readonly unknown[] = ["skipped", "reworded", "unscripted"];

export async function readSkipped(media: string): Promise<SkippedEntry[]> {
  const value = await readJson(skippedPath(media));
  if (!Array.isArray(value)) return [];
  return value.filter(
    (entry): entry is SkippedEntry =>
      isRecord(entry) && typeof entry["text"] === "string" && typeof entry["at"] === "number" && skippedKinds.includes(entry["kind"]),
  );
}

/** Keeps the entries not yet resolved; with none left the side file goes. */
export async function writeSkipped(media: string, entries: readonly SkippedEntry[]): Promise<void> {
  const open = entries.filter((entry) => !entry.resolved).map(({ text, heard, at, kind }) => ({ text, heard, at, kind }));
  const lib = library();
  const path = skippedPath(media);
  if (open.length === 0) {
    if (await lib.exists(path)) await lib.remove(path);
    return;
  }
  await writeJson(path, open);
}

export async function readCaptionCheck(media: string): Promise<CaptionCheckRecord | undefined> {
  const value = await readJson(captionCheckPath(media));
  return isRecord(value) && value["version"] === 1 && Array.isArray(value["flags"]) ? (value as CaptionCheckRecord) : undefined;
}

export const writeCaptionCheck = (media: string, record: CaptionCheckRecord) => writeJson(captionCheckPath(media), record);
