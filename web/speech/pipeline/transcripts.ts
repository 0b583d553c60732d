// A recording's transcript, made on demand and kept beside it as a side file.
import { inApp } from "../../base/platform";
import { t } from "../../i18n/index";
import { diskPath, library } from "../../library/library";
import { libraryStore } from "../../library/library-store";
import {
  fillersPath,
  readCaptions,
  readTranscript,
  transcriptPath,
  type Transcript,
  type TranscriptSegment,
} from "../../library/side-files";
import { transcribeInBrowser } from "./browser";
import { transcribeFile } from "./decode";
import type { TranscribeOptions } from "./progress";

const store = (path: string, transcript: Transcript) => libraryStore.writeText(path, JSON.stringify(transcript));

/** Transcribes a library recording and keeps the result as its ".transcript.json". */
export async function transcribeRecording(path: string, options: TranscribeOptions = {}): Promise<Transcript> {
  const transcript = inApp()
    ? await transcribeFile(await diskPath(path), options)
    : await transcribeInBrowser(await library().readBlob(path), options);
  await store(transcriptPath(path), transcript);
  return transcript;
}

/** Transcribes a library recording with its filler words, kept as its ".fillers.json". */
export async function transcribeKeepingFillers(path: string, options: TranscribeOptions = {}): Promise<Transcript> {
  if (!inApp()) throw new Error(t("Only the desktop and phone apps can listen for filler words."));
  const transcript = await transcribeFile(await diskPath(path), { ...options, keepFillers: true });
  await store(fillersPath(path), transcript);
  return transcript;
}

export function transcribeBlob(file: Blob, options: TranscribeOptions = {}): Promise<Transcript> {
  return transcribeInBrowser(file, options);
}

/** The stored transcript when it can be read, else a new one. */
export async function recordingTranscript(path: string, options: TranscribeOptions = {}): Promise<Transcript> {
  return (await readTranscript(path).catch(() => undefined)) ?? transcribeRecording(path, options);
}

/** What was said in a recording: its captions when it has any, else its transcript's segments. */
export async function speechSegments(path: string, options: TranscribeOptions = {}): Promise<TranscriptSegment[]> {
  const cues = await readCaptions(path).catch(() => undefined);
  if (cues && cues.length > 0) return cues.map(({ start, end, text }) => ({ start, end, text }));
  return (await recordingTranscript(path, options)).segments;
}
