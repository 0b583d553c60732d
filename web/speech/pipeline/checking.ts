// Checking a recording's captions against its speech, and the warning shown
// before publishing a recording whose speech isn't all captioned.
import { t } from "../../i18n/index";
import { libraryStore } from "../../library/library-store";
import { fileType } from "../../library/paths";
import { readCaptionCheck, readTranscript, writeCaptionCheck } from "../../library/side-files";
import type { CaptionCue } from "../../library/webvtt";
import { checkFlags, checkStatus, cuesHash, spansSeconds, speechSpans, uncoveredStretches, type CaptionCheck } from "../captions/check";
import { currentCaptions, type CaptionSource } from "./embedded";
import type { TranscribeOptions } from "./progress";
import { recordingTranscript } from "./transcripts";

export interface CaptionCheckResult {
  captions: CaptionSource;
  cues: CaptionCue[];
  record: CaptionCheck;
  /** Seconds of speech in the recording. */
  speechSeconds: number;
}

export async function checkCaptions(path: string, options: TranscribeOptions = {}): Promise<CaptionCheckResult> {
  const { source, cues } = await currentCaptions(path);
  const transcript = await recordingTranscript(path, options);
  options.onProgress?.({ step: "checking", fraction: null });
  const record: CaptionCheck = {
    version: 1,
    at: Date.now(),
    captions: cuesHash(cues),
    ...(source === "embedded" ? { embedded: true as const } : {}),
    flags: checkFlags(cues, transcript),
  };
  await writeCaptionCheck(path, { ...record });
  await libraryStore.changed();
  return { captions: source, cues, record, speechSeconds: spansSeconds(speechSpans(transcript)) };
}

/** The stored check record, when it has the fields a check needs. */
async function storedCheck(path: string): Promise<CaptionCheck | undefined> {
  const record = await readCaptionCheck(path).catch(() => undefined);
  if (!record || typeof record["captions"] !== "string") return undefined;
  return record as unknown as CaptionCheck;
}

export interface WrapUpWarning {
  text: string;
  /** The recording was never checked for speech. */
  unchecked: boolean;
}

/** What to say before a video or sound file is published with speech missing from its captions. */
export async function wrapUpWarning(path: string, includeEmbedded = true): Promise<WrapUpWarning | null> {
  const kind = fileType(path);
  if (kind !== "video" && kind !== "audio") return null;
  const audio = kind === "audio";
  const { source, cues } = await currentCaptions(path, includeEmbedded);
  const transcript = await readTranscript(path).catch(() => undefined);
  if (source === "none") {
    if (transcript) {
      if (speechSpans(transcript).length === 0 && transcript.segments.every((s) => s.text.trim() === "")) return null;
    } else {
      const check = await storedCheck(path);
      if (check && checkStatus(check, []) === "passed") return null;
      if (!check) {
        return {
          unchecked: true,
          text: audio
            ? t("This recording has no transcript, and it hasn't been checked for speech. If anything is said in it, people who are deaf or hard of hearing will miss it. Choose Check transcript to find out.")
            : t("This video has no captions, and it hasn't been checked for speech. If anything is said in it, people who are deaf or hard of hearing, or watching without sound, will miss it. Choose Check captions to find out."),
        };
      }
    }
    return {
      unchecked: false,
      text: audio
        ? t("This recording has no transcript, so people who are deaf or hard of hearing will miss what's said. To make one, use Transcript under the recording.")
        : t("This video has no captions, so people who are deaf or hard of hearing, or watching without sound, will miss what's said. To add them, use Captions under the video."),
    };
  }
  if (!transcript) return null;
  const stretches = uncoveredStretches(cues, speechSpans(transcript));
  if (stretches.length === 0) return null;
  const secs = Math.round(spansSeconds(stretches));
  const n = stretches.length;
  let text: string;
  if (audio) {
    text =
      n === 1
        ? t("1 stretch of speech ({secs} s) is missing from the transcript. Transcript › Check transcript shows where.", [secs])
        : t("{n} stretches of speech ({secs} s in all) are missing from the transcript. Transcript › Check transcript shows where.", [n, secs]);
  } else {
    text =
      n === 1
        ? t("1 stretch of speech ({secs} s) is missing from the captions. Captions › Check captions shows where.", [secs])
        : t("{n} stretches of speech ({secs} s in all) are missing from the captions. Captions › Check captions shows where.", [n, secs]);
  }
  return { text, unchecked: false };
}
