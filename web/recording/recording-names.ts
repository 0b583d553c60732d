// Names of new recordings: the typed name checked, or a word with the date and time.
import { t } from "../i18n/index";
import { nameProblem } from "../library/names";

const two = (n: number) => String(n).padStart(2, "0");

/** "Screen 2025-03-03 14-05-09": the word, the local date and the local time. */
export function timedName(word: string, date = new Date()): string {
  return `${word} ${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())} ${two(date.getHours())}-${two(date.getMinutes())}-${two(date.getSeconds())}`;
}

export type RecordingWord = "Recording" | "Audio" | "Screen" | "Take";

/** The typed name, trimmed, or the timed name when empty; a bad name stops Record. */
export function recordingBaseName(typed: string | undefined, word: RecordingWord, date = new Date()): string {
  const name = (typed ?? "").trim();
  if (name === "") return timedName(t(word), date);
  const problem = nameProblem(name);
  if (problem) throw new Error(t("Check the recording's name. {badName}", [problem]));
  return name;
}

/** The hidden names of a take's two files while it is open. */
export function takeFileNames(base: string): { screen: string; camera: string } {
  return { screen: `.${base} - Screen`, camera: `.${base} - Camera` };
}
