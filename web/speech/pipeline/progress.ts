// Progress of transcription and captioning, and the sentence shown for it.
import { t } from "../../i18n/index";

export type TranscriptionStep = "decoding" | "downloading model" | "transcribing" | "captioning" | "checking";

export interface TranscriptionProgress {
  step: TranscriptionStep;
  /** 0–1, or null when it can't be told. */
  fraction: number | null;
  /** The model download's size in bytes, when known. */
  totalBytes?: number;
}

export interface TranscribeOptions {
  signal?: AbortSignal;
  onProgress?: (progress: TranscriptionProgress) => void;
}

export function stepText(progress: TranscriptionProgress): string {
  switch (progress.step) {
    case "decoding":
      return t("Reading the audio…");
    case "downloading model":
      return progress.totalBytes
        ? t("Downloading the speech model, {mb} MB (once)…", [Math.round(progress.totalBytes / 1_000_000)])
        : t("Downloading the speech model (once)…");
    default:
      return t("Transcribing…");
  }
}
