import { t } from "../../i18n/index";

// What the browser's whisper offers the recogniser: a live session over
// microphone blocks, whether the model is cached, and its size. Whisper in the
// browser is not part of this version yet, so the session answers unavailable.

export interface WhisperSessionCallbacks {
  onModelProgress?: (percent: number) => void;
  onListening?: () => void;
  onPartial?: (text: string) => void;
  onFinal?: (text: string) => void;
  onPass?: (info: { ms: number; seconds: number }) => void;
  onError?: (error: Error) => void;
  onStopped?: () => void;
}

export interface WhisperLiveSession {
  push(samples: Float32Array, sampleRate: number): void;
  stop(): void;
}

export const whisperUnavailable = () => t("On-device Whisper isn't available in this version of Velmora yet.");

/** The model's download size, in MB. */
export const WHISPER_SIZE_MB = 0;

export async function whisperModelCached(): Promise<boolean> {
  return false;
}

/** The worklet that posts the microphone's blocks, where whisper ships one. */
export const micCaptureWorkletUrl: string | null = null;

export async function whisperLiveSession(_language: string, _callbacks: WhisperSessionCallbacks): Promise<WhisperLiveSession> {
  throw new Error(whisperUnavailable());
}

/** Whether whisper can run in this page at all, and why not. */
export function whisperSeamAvailable(): { available: boolean; reason?: string } {
  return { available: false, reason: whisperUnavailable() };
}
