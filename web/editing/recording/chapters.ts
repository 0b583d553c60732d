// A media file's chapters (".chapters.json": whole microseconds), and how they
// move when the media is cut or its speed changes.
import { library } from "../../library/library";
import { readJson } from "../../library/side-files";
import { baseName, stemOf } from "../../library/paths";
import type { Span } from "./spans";

export interface Chapter {
  /** Whole microseconds from the start, at least 0. */
  at: number;
  title: string;
}

export interface ChaptersFile {
  title: string;
  duration: number;
  chapters: Chapter[];
}

export const chaptersPath = (media: string) => media + ".chapters.json";

/** Chapters with a title, at whole non-negative microseconds, in order. */
export function cleanChapters(chapters: readonly unknown[]): Chapter[] {
  const out: Chapter[] = [];
  for (const entry of chapters) {
    if (typeof entry !== "object" || entry === null) continue;
    const { at, title } = entry as Record<string, unknown>;
    if (typeof at !== "number" || !Number.isFinite(at) || typeof title !== "string" || title.trim() === "") continue;
    out.push({ at: Math.max(0, Math.round(at)), title: title.trim() });
  }
  return out.sort((a, b) => a.at - b.at);
}

async function readFile(media: string): Promise<Partial<ChaptersFile> | undefined> {
  const value = await readJson(chaptersPath(media));
  return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Partial<ChaptersFile>) : undefined;
}

export async function readChapters(media: string): Promise<Chapter[]> {
  const file = await readFile(media);
  return Array.isArray(file?.chapters) ? cleanChapters(file.chapters) : [];
}

/** Writes the chapters with the media's length in seconds; with none left the file goes. */
export async function writeChapters(media: string, chapters: readonly Chapter[], durationSeconds: number): Promise<void> {
  const lib = library();
  const path = chaptersPath(media);
  const cleaned = cleanChapters(chapters);
  if (cleaned.length === 0) {
    if (await lib.exists(path)) await lib.remove(path);
    return;
  }
  const old = await readFile(media).catch(() => undefined);
  const title = typeof old?.title === "string" && old.title.trim() !== "" ? old.title : stemOf(baseName(media));
  const file: ChaptersFile = { title, duration: Math.round(durationSeconds * 1e6), chapters: cleaned };
  await lib.writeText(path, JSON.stringify(file));
}

/** Seconds of the kept spans before original time `t`. */
export function keptBefore(keep: readonly Span[], t: number): number {
  let sum = 0;
  for (const span of keep) {
    if (span.start >= t) break;
    sum += Math.min(span.end, t) - span.start;
  }
  return sum;
}

/**
 * Chapters in the cut media: one inside a cut moves to where the cut ends, one
 * past the last kept span goes, and one landing within 0.1 s of the one before
 * takes its place.
 */
export function chaptersThroughCuts(chapters: readonly Chapter[], keep: readonly Span[]): Chapter[] {
  const last = keep[keep.length - 1];
  const out: Chapter[] = [];
  for (const chapter of cleanChapters(chapters)) {
    const t = chapter.at / 1e6;
    if (!last || t > last.end) continue;
    const at = Math.round(keptBefore(keep, t) * 1e6);
    const previous = out[out.length - 1];
    if (previous && at - previous.at < 100_000) out.pop();
    out.push({ at, title: chapter.title });
  }
  return out;
}

export const chaptersAtSpeed = (chapters: readonly Chapter[], speed: number): Chapter[] =>
  chapters.map((chapter) => ({ at: Math.round(chapter.at / speed), title: chapter.title }));
