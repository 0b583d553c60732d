// The captions tool's sentences. A sound file's cues are a "transcript" of
// "lines"; a video's are "captions".
import { t } from "../../i18n/index";
import type { SkippedEntry } from "../../library/side-files";
import type { CheckFlag } from "../../speech/captions/index";
import { stepText, type TranscriptionProgress } from "../../speech/pipeline/progress";
import { collapse, cutWords } from "./cue-session";

/** "1 caption", "3 captions", "1 line", "3 lines". */
export function cueCount(n: number, audio: boolean): string {
  if (audio) return n === 1 ? t("{n} line", [n]) : t("{n} lines", [n]);
  return n === 1 ? t("{n} caption", [n]) : t("{n} captions", [n]);
}

export type MarkKind = "some flagged" | "not as scripted" | "checked" | "not checked";

export interface CaptionsState {
  /** The check status of the stored record against the current cues. */
  status: "unchecked" | "review" | "passed";
  /** Cues exist, or a current check covered the file's own captions. */
  hasCaptions: boolean;
  /** A record exists but no longer matches the cues. */
  stale: boolean;
  /** Places that differ from the script, not yet settled. */
  skipped: number;
}

/** The mark on the captions tab and the sentence it stands for. */
export function captionMark(state: CaptionsState, audio: boolean): { kind: MarkKind; text: string } {
  const edit = audio ? t("Edit transcript") : t("Edit captions");
  if (state.status === "review")
    return { kind: "some flagged", text: audio ? t("Check transcript flagged some lines") : t("Check captions flagged some captions") };
  if (state.skipped > 0)
    return {
      kind: "not as scripted",
      text: state.skipped === 1 ? t("One place differs from the script. Choose {edit} to see it.", [edit]) : t("{n} places differ from the script. Choose {edit} to see them.", [state.skipped, edit]),
    };
  const them = audio ? t("Transcript") : t("Captions");
  if (state.status === "passed") return { kind: "checked", text: t("{them} checked and passed", [them]) };
  if (state.stale) return { kind: "not checked", text: t("{them} changed since the last check", [them]) };
  if (!state.hasCaptions) return { kind: "not checked", text: t("No {themLower} yet", [audio ? t("transcript") : t("captions")]) };
  return { kind: "not checked", text: t("{them} not checked yet", [them]) };
}

/** What the check found, for the editor's note; null when it passed or found no speech (see `checkPassed`). */
export function checkFound(flags: readonly CheckFlag[], hadCaptions: boolean, audio: boolean): string | null {
  if (flags.length === 0) return null;
  const added = flags.filter((flag) => flag.kind === "uncaptioned").length;
  const off = flags.length - added;
  const addedCount = cueCount(added, audio);
  if (!hadCaptions)
    return audio
      ? t("There was no transcript, so here's what Velmora heard, as {addedCount} to check.", [addedCount])
      : t("There were no captions, so here's what Velmora heard, as {addedCount} to check.", [addedCount]);
  const parts: string[] = [];
  const offCount = cueCount(off, audio);
  if (off > 0) parts.push(off === 1 ? t("{offCount} doesn't seem to match what's said.", [offCount]) : t("{offCount} don't seem to match what's said.", [offCount]));
  if (added > 0) parts.push(added === 1 ? t("{addedCount} was added for speech that had none.", [addedCount]) : t("{addedCount} were added for speech that had none.", [addedCount]));
  return parts.join(" ");
}

export const checkNote = (found: string) => t("{found} Check each flagged one. Change it, delete it or choose This is okay, then save.", [found]);

/** What a check without flags says. */
export function checkPassed(speechSeconds: number, audio: boolean): string {
  if (speechSeconds <= 0)
    return audio ? t("No speech was found in this recording, so there's nothing to transcribe.") : t("No speech was found in this recording, so there's nothing to caption.");
  return audio ? t("The transcript passed the check. It matches everything that was said.") : t("The captions passed the check. They match everything that was said.");
}

/** The message after saving from the editor. */
export function savedMessage(saved: { embedded: boolean; count: number; left: number | null }, audio: boolean): string {
  const count = cueCount(saved.count, audio);
  const first = saved.embedded
    ? t("Added {count} to the video. Viewers can turn them on in their player.", [count])
    : audio
      ? t("Saved the transcript ({count}) with the recording. You'll find a link to it under the player.", [count])
      : t("Saved {count} with the video.", [count]);
  if (saved.left === null) return first;
  const left = cueCount(saved.left, audio);
  let second: string;
  if (saved.left === 0) second = audio ? t("The transcript passed the check.") : t("The captions passed the check.");
  else if (audio)
    second = saved.left === 1 ? t("{left} still flagged. Choose Edit transcript to see it.", [left]) : t("{left} still flagged. Choose Edit transcript to see them.", [left]);
  else second = saved.left === 1 ? t("{left} still flagged. Choose Edit captions to see it.", [left]) : t("{left} still flagged. Choose Edit captions to see them.", [left]);
  return `${first} ${second}`;
}

/** The words under a flagged cue. */
export function flagText(flag: CheckFlag, audio: boolean): string {
  if (flag.kind === "uncaptioned")
    return audio
      ? t("This speech wasn't in the transcript, so Velmora added what it heard. Check the words.")
      : t("This speech had no caption, so Velmora added what it heard. Check the words.");
  const heard = collapse(flag.heard);
  return heard ? t("This doesn't seem to match what's said. Heard: ") + `“${heard}”` : t("No speech was heard here.");
}

/** One place that differs from the script: the lead-in and the words, each cut to 24 words. */
export function skippedText(entry: SkippedEntry, audio: boolean): { lead: string; words: string } {
  const asHeard = audio ? t("written as heard") : t("captioned as heard");
  const heard = cutWords(typeof entry.heard === "string" ? entry.heard : "");
  if (entry.kind === "skipped") return { lead: t("Not said, so it's left out:"), words: cutWords(entry.text) };
  if (entry.kind === "reworded")
    return { lead: `${t("Said differently, so")} ${cutWords(entry.text)} ${t("is ")}${asHeard}${t(". Check the words:")}`, words: heard };
  return { lead: `${t("Not in the script, so it's ")}${asHeard}${t(". Check the words:")}`, words: heard || cutWords(entry.text) };
}

/** The editor's note after captions were made from a script. */
export function scriptNote(made: { skipped: number; unspoken: number; unscripted: number }, audio: boolean): string | null {
  if (made.skipped > 0) {
    if (audio)
      return made.skipped === 1
        ? t("One place differs from the script. Words that weren't said are left out, and words said differently or added are written as heard. Check each one below.")
        : t("{listed} places differ from the script. Words that weren't said are left out, and words said differently or added are written as heard. Check each one below.", [made.skipped]);
    return made.skipped === 1
      ? t("One place differs from the script. Words that weren't said are left out, and words said differently or added are captioned as heard. Check each one below.")
      : t("{listed} places differ from the script. Words that weren't said are left out, and words said differently or added are captioned as heard. Check each one below.", [made.skipped]);
  }
  const parts: string[] = [];
  if (made.unspoken > 0) parts.push(t("{made.unspoken} script words weren't said and are left out.", [made.unspoken]));
  if (made.unscripted > 0)
    parts.push(audio ? t("{made.unscripted} words said that aren't in the script are written as heard.", [made.unscripted]) : t("{made.unscripted} words said that aren't in the script are captioned as heard.", [made.unscripted]));
  return parts.length ? parts.join(" ") : null;
}

/** The tool's progress line; the transcription steps read as they do everywhere. */
export function toolStepText(progress: TranscriptionProgress): string {
  if (progress.step === "captioning") return t("Making captions…");
  if (progress.step === "checking") return t("Checking…");
  return stepText(progress);
}
