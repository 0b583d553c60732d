import type { SpeechHints } from "../follow/hints";

// What every recogniser offers, inside the app and in a browser.

export type RecognizerState = "idle" | "starting" | "listening" | "stopping" | "error";

export const isActiveState = (state: RecognizerState) => state === "starting" || state === "listening" || state === "stopping";

export interface Availability {
  available: boolean;
  backend: string;
  /** A sentence for the user: why it is unavailable, or a condition. */
  reason?: string;
}

export interface EngineInfo {
  id: string;
  name: string;
  defaultMicOnly?: boolean;
}

export interface InputDeviceInfo {
  id: string;
  name: string;
  kind?: string;
  note?: string;
}

export interface RecognizerEvents {
  onStateChange?: (state: RecognizerState) => void;
  onPartial?: (text: string) => void;
  onFinal?: (text: string) => void;
  onError?: (error: Error) => void;
  onStatus?: (text: string | null) => void;
}

export interface Recognizer {
  checkAvailability(language: string): Promise<Availability>;
  listEngines(): Promise<EngineInfo[]>;
  setEngine(id: string | null): void;
  setLanguage(tag: string): void;
  setHints(hints: SpeechHints): void;
  listInputDevices(): Promise<InputDeviceInfo[]>;
  setInputDevice(id: string | null): void;
  start(): Promise<void>;
  stop(): Promise<void>;
  dispose(): void;
}

/** The text of anything thrown or sent as a failure. */
export function failureText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  if (error && typeof error === "object" && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}
