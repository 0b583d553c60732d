// What the recorders need of live streaming, as a slot the live area fills when it loads: the
// recorders start a broadcast beside their recording without depending on how streaming works.
import { t } from "../i18n/index";
import { reactive } from "./reactive";
import type { RecordSource } from "./settings";

/** The words of the recording screens, live or not, through the service or not. */
export const liveLabels = {
  record: (live: boolean) => (live ? t("Go live and record") : t("Record")),
  recordIcon: (live: boolean) => (live ? "broadcast" : "record-circle"),
  stop: (live: boolean) => (live ? t("End stream and recording") : t("Stop Recording")),
  status: (live: boolean, relayed: boolean) =>
    live && relayed ? t("Live through Velmora and recording") : live ? t("Live and recording") : t("Recording"),
};

/** The camera's place in a stream of the screen, in the stream's pixels, with the part of the camera shown. */
export interface LiveCameraPlan {
  width: number;
  height: number;
  screen: { x: number; y: number; width: number; height: number };
  camera: { x: number; y: number; width: number; height: number };
  cameraCrop: { x: number; y: number; width: number; height: number };
  /** The camera picture's own size. */
  cameraSize: { width: number; height: number };
}

/** What a recorder streams: its own bytes on standard input, or the native screen feed. */
/** With the camera, `sound` is the feed's own (system sound, or the microphone the native side records) and `cameraSound` that of the camera's chunks. */
export type LiveInputPlan = { kind: "stdin" } | { kind: "screen"; sound: boolean; tall: boolean; camera?: LiveCameraPlan; cameraSound?: boolean };

/** A broadcast running beside a recording. */
export interface LiveRun {
  /** Whether it goes through the service (relayed) rather than from this computer. */
  readonly relayed: boolean;
  /** The stream's own size, for fitting a camera into it. */
  readonly size: { width: number; height: number };
  /** Whether it is on air now (reactive). */
  readonly onAir: boolean;
  /** Whether it has ended or failed (reactive). */
  readonly over: boolean;
  /** A block of the recorder's bytes for the broadcast's standard input. */
  write(blob: Blob): Promise<void>;
  /** Records `stream` in the page and sends it (when the page itself streams). */
  record(stream: MediaStream): Promise<void>;
  /** Stops the page's own recorder, waiting for its last chunk. */
  stopRecording(): Promise<void>;
  /** Ends the broadcast. */
  stop(): Promise<void>;
}

export interface LiveHooks {
  /** The destinations a new recording of `source` goes live on (empty when it doesn't). */
  destinationsFor(source: RecordSource): readonly unknown[];
  /** The picture size the stream goes out at, wide or tall. */
  box(tall: boolean): { width: number; height: number };
  /** Starts a broadcast to `destinations` of `input`. */
  start(destinations: readonly unknown[], input: LiveInputPlan): Promise<LiveRun>;
}

export const liveHooks = reactive<{ current: LiveHooks | null }>({ current: null });

export function offerLiveHooks(hooks: LiveHooks): void {
  liveHooks.current = hooks;
}

/** The destinations the recorder of `source` goes live on; none before the live area loaded. */
export function liveDestinationsFor(source: RecordSource): readonly unknown[] {
  return liveHooks.current?.destinationsFor(source) ?? [];
}

/** The stream's picture size, for fitting a camera into it. */
export function liveBox(tall: boolean): { width: number; height: number } {
  return liveHooks.current?.box(tall) ?? (tall ? { width: 1080, height: 1920 } : { width: 1920, height: 1080 });
}

/** Starts a broadcast, or fails with a sentence when live streaming isn't loaded. */
export function startLive(destinations: readonly unknown[], input: LiveInputPlan): Promise<LiveRun> {
  const hooks = liveHooks.current;
  if (!hooks) return Promise.reject(new Error(t("Live streaming isn't available in this window.")));
  return hooks.start(destinations, input);
}
