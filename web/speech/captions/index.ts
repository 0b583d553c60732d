// Captions: cues from timed words, fitting a transcript to its script, and checking captions against the speech.
export { captionCues, breakLines, cueRules, endsSentence, endsClause, type TimedWord } from "./cues";
export { captionFit, type CaptionFit, type SkippedWord } from "./fit";
export {
  speechSpans,
  spansSeconds,
  uncoveredStretches,
  checkWords,
  mismatchFlags,
  uncaptionedFlags,
  checkFlags,
  cuesHash,
  checkStatus,
  cueKey,
  flagsOnCues,
  reviewedCheck,
  type Span,
  type CheckFlag,
  type CaptionCheck,
  type CheckStatus,
  type FlaggedCue,
} from "./check";
export { trackLanguage, subtitleCodec, embedArgs } from "./tracks";
export { toWebVtt, parseWebVtt, toSrt, vttToSrt, formatCueTime, parseCueTime, type CaptionCue } from "../../library/webvtt";
