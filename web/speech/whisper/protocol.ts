// The records the page and the whisper worker exchange.
import type { Transcript } from "../../library/side-files";
import type { WhisperModel } from "./model";

export type WorkerRequest =
  | { type: "transcribe"; file: Blob; model: WhisperModel; language: string | null }
  | { type: "listen"; id: number; model: WhisperModel; language: string }
  | { type: "audio"; id: number; samples: Float32Array; rate: number }
  | { type: "stop"; id: number };

export type LiveEvent =
  | { type: "model"; loaded: number; total: number }
  | { type: "listening" }
  | { type: "partial"; text: string }
  | { type: "final"; text: string }
  | { type: "pass"; ms: number; seconds: number }
  | { type: "error"; message: string }
  | { type: "stopped" };

export type WorkerMessage =
  | { type: "decoding"; fraction: number }
  | { type: "model"; loaded: number; total: number }
  | { type: "progress"; fraction: number }
  | { type: "done"; transcript: Transcript }
  | { type: "error"; message: string }
  | { type: "live"; id: number; event: LiveEvent };

/** The thread count the model runs with: several only where the page is cross-origin isolated. */
export function threadCount(isolated: boolean, processors: number | undefined): number {
  if (!isolated) return 1;
  return Math.max(1, Math.min(8, (processors || 4) - 1));
}
