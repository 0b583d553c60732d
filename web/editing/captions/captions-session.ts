// An editing session of a recording's captions: what the editor opens with,
// and what saving it writes (the captions, the places that differ from the
// script, and the check record the review leaves).
import { libraryStore } from "../../library/library-store";
import { readCaptionCheck, readCaptions, readSkipped, writeCaptionCheck, writeCaptions, writeSkipped, type SkippedEntry } from "../../library/side-files";
import type { CaptionCue } from "../../library/webvtt";
import { checkStatus, cueKey, flagsOnCues, reviewedCheck, type CaptionCheck } from "../../speech/captions/index";
import { subtitleCodec } from "../../speech/captions/tracks";
import type { TranscribeOptions } from "../../speech/pipeline/progress";
import { cuesToSave, plainCues, type EditCue } from "./cue-session";

const pipeline = () => import("../../speech/pipeline/index");

export interface Session {
  cues: EditCue[];
  note: string | null;
  skipped: SkippedEntry[];
  /** Keys of the cues a current check passed, when the editor opened from one. */
  checked?: Set<string>;
}

/** A session over flagged cues: the unflagged ones count as checked. */
export function checkedSession(cues: readonly CaptionCue[], record: CaptionCheck, note: string | null, skipped: SkippedEntry[]): Session {
  const flagged = flagsOnCues(cues, record.flags);
  return { cues: flagged, note, skipped, checked: new Set(flagged.filter((cue) => !cue.flag).map(cueKey)) };
}

/** The stored cues (else the file's own), with the stored check's flags when it is current. */
export async function sessionToEdit(path: string): Promise<Session> {
  const cues = (await (await pipeline()).captionsToEdit(path)) ?? [];
  const stored = await readCaptionCheck(path).catch(() => undefined);
  const record = stored && typeof stored["captions"] === "string" ? (stored as unknown as CaptionCheck) : undefined;
  const skipped = await readSkipped(path).catch(() => []);
  if (record && checkStatus(record, await readCaptions(path).catch(() => undefined)) !== "unchecked") return checkedSession(cues, record, null, skipped);
  return { cues: cues.map((cue) => ({ ...cue })), note: null, skipped };
}

export async function sessionFromCheck(path: string, cues: readonly CaptionCue[], record: CaptionCheck, note: string): Promise<Session> {
  return checkedSession(cues, record, note, await readSkipped(path).catch(() => []));
}

/**
 * Writes the session's cues (embedded where the file can hold them), its
 * unsettled script places, and the check its review leaves. Answers what the
 * message needs; `left` is null when no check record resulted.
 */
export async function saveSession(path: string, session: Session, options: TranscribeOptions = {}): Promise<{ embedded: boolean; count: number; left: number | null }> {
  const cues = cuesToSave(session.cues);
  let embedded = false;
  if (subtitleCodec(path)) embedded = await (await pipeline()).applyCaptions(path, plainCues(cues), options);
  else {
    await writeCaptions(path, plainCues(cues));
    await libraryStore.changed();
  }
  await writeSkipped(path, session.skipped);
  let left: number | null = null;
  if (session.checked) {
    const record = reviewedCheck(session.checked, cues);
    if (record) {
      await writeCaptionCheck(path, { ...record });
      left = record.flags.length;
    }
  }
  return { embedded, count: cues.length, left };
}
