// Chapters as the editor changes them: the one playing, one added or moved at the playhead.
import { t } from "../../i18n/index";
import type { Chapter } from "../recording/chapters";

/** The chapter playing at `time` (seconds): the last one starting at or before it, or -1. */
export function currentChapter(chapters: readonly Chapter[], time: number): number {
  const at = time * 1e6;
  let found = -1;
  chapters.forEach((chapter, i) => {
    if (chapter.at <= at) found = i;
  });
  return found;
}

/** Puts a chapter at `time` (seconds) in order; answers the chapters and its index. */
export function addChapterAt(chapters: readonly Chapter[], time: number): { chapters: Chapter[]; index: number } {
  const at = Math.max(0, Math.round(time * 1e6));
  const out = [...chapters];
  let index = out.findIndex((chapter) => chapter.at > at);
  if (index < 0) index = out.length;
  out.splice(index, 0, { at, title: t("Chapter {n}", [chapters.length + 1]) });
  return { chapters: out, index };
}

/** The chapter at `index` moved to `time` (seconds), the list sorted again. */
export function moveChapter(chapters: readonly Chapter[], index: number, time: number): Chapter[] {
  return chapters.map((chapter, i) => (i === index ? { ...chapter, at: Math.max(0, Math.round(time * 1e6)) } : chapter)).sort((a, b) => a.at - b.at);
}

export const chaptersTip = (count: number) =>
  count === 0
    ? t("Mark where each part starts, so viewers can jump to it")
    : count === 1
      ? t("{chapterCount} chapter. Chapters let viewers jump to each part.", [count])
      : t("{chapterCount} chapters. Chapters let viewers jump to each part.", [count]);
