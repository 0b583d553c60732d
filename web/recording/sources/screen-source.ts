// The two screen sources behind one interface: the native one, where the
// system writes the MP4, and the web one, which records display capture in
// the page.
import type { CaptureMode } from "./labels";
import type { Region } from "./region";

export interface Selection {
  preview: MediaStream | null;
  snapshotUrl: string | null;
  label: string;
  width: number;
  height: number;
}

export interface StartArgs {
  dir: string;
  baseName: string;
  region?: Region | null;
  microphone?: boolean;
  microphoneDevice?: string;
  micTrack?: MediaStreamTrack | null;
  systemAudio?: boolean;
  camera?: { baseName: string; facing: string; bubble: boolean } | null;
  timesliceMs?: number;
  bitsPerSecond?: number;
  onProblem?: (text: string) => void;
  onChunk?: (chunk: Blob) => void;
  live?: boolean;
}

export interface StopResult {
  path: string;
  durationMs: number;
  cameraPath?: string;
}

export interface ScreenSource {
  readonly kind: "native" | "webview";
  choose(mode: CaptureMode, systemSound: boolean): Promise<Selection | null>;
  snapshot(): Promise<string | null>;
  start(args: StartArgs): Promise<void>;
  stop(): Promise<StopResult>;
  release(): Promise<void>;
  onEnded: (() => void) | null;
  /** The web source's track being recorded. */
  readonly recordedVideo?: MediaStreamTrack | null;
}
