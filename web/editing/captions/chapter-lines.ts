// The chapter list of a published video's description, and why a video's
// chapters can't be listed there.
import { t } from "../../i18n/index";
import type { Chapter } from "../recording/chapters";

const MIN_CHAPTERS = 3;
const MIN_SECONDS = 10;

const two = (n: number) => String(n).padStart(2, "0");

/** Minutes and two-digit seconds; hours and two-digit minutes from one hour on. */
export function chapterTime(seconds: number): string {
  const h = Math.floor(seconds / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  const s = seconds % 60;
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${m}:${two(s)}`;
}

const cleanTitle = (title: string) => title.replace(/[<>]/g, "").replace(/\s+/g, " ").trim() || t("Chapter");

/** One line per chapter, or the problem that keeps the chapters out of a description. */
export function chapterLines(chapters: readonly Chapter[], duration: number): { lines: string[] } | { problem: string } {
  if (chapters.length === 0) return { problem: t("the video has none.") };
  const marks = [...chapters]
    .sort((a, b) => a.at - b.at)
    .map((chapter) => ({ at: Math.floor(chapter.at / 1e6), title: cleanTitle(chapter.title) }));
  if (marks[0]!.at >= MIN_SECONDS) marks.unshift({ at: 0, title: t("Introduction") });
  else marks[0]!.at = 0;
  if (marks.length < MIN_CHAPTERS) return { problem: t("YouTube needs at least {MIN}, and this video has {count}.", [MIN_CHAPTERS, marks.length]) };
  const end = duration / 1e6;
  for (let i = 0; i < marks.length; i++) {
    const next = i + 1 < marks.length ? marks[i + 1]!.at : end;
    if (next - marks[i]!.at < MIN_SECONDS)
      return { problem: t("YouTube needs each to be {MIN} seconds or longer, and \"{title}\" is shorter.", [MIN_SECONDS, marks[i]!.title]) };
  }
  return { lines: marks.map((mark) => `${chapterTime(mark.at)} ${mark.title}`) };
}

/** A description made of the title and the chapter lines, with a note when the chapters can't be listed. */
export function chapterDescription(video: { title: string; chapters: readonly Chapter[]; duration: number }): { text: string; note: string | null } {
  const title = video.title.replace(/\s+/g, " ").trim();
  const result = chapterLines(video.chapters, video.duration);
  if ("problem" in result) return { text: title, note: t("No chapters: ") + result.problem };
  return { text: `${title}\n\n${result.lines.join("\n")}`, note: null };
}
