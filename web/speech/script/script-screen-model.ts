// What the script screen shows about a script besides its text: its name, its
// length and reading time, and the files the "Add" menu accepts.
import { t } from "../../i18n/index";
import { plainText, type ScriptBlock } from "./model";

/** The file name without ".txt" or ".md". */
export function scriptTitle(path: string): string {
  const name = path.slice(path.lastIndexOf("/") + 1);
  return name.replace(/\.(txt|md)$/i, "");
}

/** The words of a document: pieces between white space that hold a letter or digit. */
export function wordCount(blocks: readonly ScriptBlock[]): number {
  let count = 0;
  for (const piece of plainText(blocks).split(/\s+/)) if (/[\p{L}\p{N}]/u.test(piece)) count++;
  return count;
}

/** About a word line: how long the script is and how long it takes to read aloud at 150 words a minute. */
export function wordLine(words: number): string {
  if (words === 0) return t("No words yet");
  const minutes = Math.max(1, Math.round(words / 150));
  return words === 1
    ? t("{words} word · about {minutes} min to read aloud", [words, minutes])
    : t("{words} words · about {minutes} min to read aloud", [words.toLocaleString(), minutes]);
}

/** What "Text from audio" accepts. */
export const audioExtensions = ["mp3", "m4a", "wav", "aac", "ogg", "oga", "opus", "flac", "aiff", "aif", "mp4", "mov", "m4v", "webm", "mkv"] as const;
