// Captions for a recording: drafted from its transcript (fitted to its script
// when there is one), kept as ".captions.vtt" and, inside the app, embedded
// into the file as its default subtitle track.
import { isDesktopApp } from "../../base/platform";
import { t } from "../../i18n/index";
import { rewriteInPlace } from "../../library/finalize";
import { diskPath, library } from "../../library/library";
import { libraryStore } from "../../library/library-store";
import { extensionOf } from "../../library/paths";
import { captionsPath, readTranscript, writeSkipped } from "../../library/side-files";
import { toWebVtt, type CaptionCue } from "../../library/webvtt";
import { plainText, scriptBlocks } from "../script/index";
import { captionCues, type TimedWord } from "../captions/cues";
import { captionFit, type SkippedWord } from "../captions/fit";
import { embedArgs, subtitleCodec, trackLanguage } from "../captions/tracks";
import type { TranscribeOptions } from "./progress";
import { recordingTranscript } from "./transcripts";

export interface CaptionDraft {
  cues: CaptionCue[];
  unspoken: string[];
  skipped: SkippedWord[];
  unscripted: string[];
  /** The script doesn't fit what was said (it is another recording's). */
  wrongScript: boolean;
}

export async function draftCaptions(path: string, scriptPath: string | null | undefined, options: TranscribeOptions = {}): Promise<CaptionDraft> {
  const transcript = await recordingTranscript(path, options);
  options.onProgress?.({ step: "captioning", fraction: null });
  let words: TimedWord[];
  let draft: Omit<CaptionDraft, "cues"> = { unspoken: [], skipped: [], unscripted: [], wrongScript: false };
  if (scriptPath) {
    const script = plainText(scriptBlocks(await library().readText(scriptPath), scriptPath));
    const fit = captionFit(script, transcript);
    words = fit.words;
    draft = { unspoken: fit.unspoken, skipped: fit.skipped, unscripted: fit.unscripted, wrongScript: fit.fit !== null && fit.fit < 0.3 };
  } else {
    words = transcript.segments.flatMap((segment) =>
      (segment.words ?? []).map((w): TimedWord => ({ start: w.start, end: w.end, text: w.text.trim(), source: "transcript" })),
    );
  }
  const cues = captionCues(words);
  if (cues.length === 0) throw new Error(t("No speech was found to caption."));
  return { cues, ...draft };
}

/**
 * Writes ".captions.vtt" and, inside the app, embeds the cues into the file.
 * Answers whether they were embedded. A file that can't hold a captions track
 * keeps its ".captions.vtt" and fails with a sentence that says so.
 */
export async function applyCaptions(path: string, cues: readonly CaptionCue[], options: TranscribeOptions = {}): Promise<boolean> {
  const { onProgress, signal } = options;
  onProgress?.({ step: "captioning", fraction: null });
  const lib = library();
  const vtt = captionsPath(path);
  await lib.writeText(vtt, toWebVtt(cues));
  try {
    if (!isDesktopApp() || lib.kind !== "disk") return false;
    const codec = subtitleCodec(path);
    if (!codec) throw new Error(t("This format can't hold a captions track."));
    const transcript = await readTranscript(path).catch(() => undefined);
    const language = trackLanguage(transcript?.language);
    const captionsFile = await diskPath(vtt);
    await rewriteInPlace(path, (input, output) => embedArgs(input, captionsFile, output, codec, language, extensionOf(path) === "mp4"), {
      signal,
      onProgress: (fraction) => onProgress?.({ step: "captioning", fraction: fraction ?? null }),
    });
    return true;
  } finally {
    await libraryStore.changed();
  }
}

export interface CaptionedRecording extends CaptionDraft {
  embedded: boolean;
}

/** Drafts captions, applies them and keeps what couldn't be placed as ".skipped.json". */
export async function captionRecording(path: string, scriptPath: string | null | undefined, options: TranscribeOptions = {}): Promise<CaptionedRecording> {
  const draft = await draftCaptions(path, scriptPath, options);
  try {
    return { ...draft, embedded: await applyCaptions(path, draft.cues, options) };
  } finally {
    // The report stands whether or not the file could take the track.
    await writeSkipped(path, draft.skipped);
  }
}
