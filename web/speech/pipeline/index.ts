// The transcription pipeline, loaded on first use: transcripts of recordings
// and files, scripts from speech, and captions made, embedded and checked.
export { stepText, type TranscriptionProgress, type TranscriptionStep, type TranscribeOptions } from "./progress";
export { decodeArgs, transcribeFile, mediaSeconds, type TranscribeFileOptions } from "./decode";
export { transcribeRecording, transcribeKeepingFillers, transcribeBlob, recordingTranscript, speechSegments } from "./transcripts";
export { speechParagraphs, paragraphsText } from "./paragraphs";
export { scriptTextFromRecording, scriptTextFromFile, scriptTextFromBlob, scriptFromRecording, type ScriptFromRecordingOptions } from "./scripts";
export { draftCaptions, applyCaptions, captionRecording, type CaptionDraft, type CaptionedRecording } from "./captions";
export { embeddedCaptions, currentCaptions, adoptEmbeddedCaptions, captionsToEdit, type CaptionSource } from "./embedded";
export { checkCaptions, wrapUpWarning, type CaptionCheckResult, type WrapUpWarning } from "./checking";
