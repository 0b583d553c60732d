// The small shared slots the prompter reads beside a mounted recorder: its
// controls, and the camera stream shown while it records.
import { reactive } from "./reactive";

export interface RecorderControls {
  ready: boolean;
  notReady?: string;
  recording: boolean;
  busy: boolean;
  streaming: boolean;
  onAir: boolean;
  elapsed: number;
  /** What the recording is doing now ("Live and recording"); the prompter puts the elapsed time after it. */
  statusText?: string;
  recordLabel: string;
  recordIcon?: string;
  recordTooltip?: string;
  record(): void;
  stop(): void;
  cancel?: () => void;
  canCancel?: boolean;
}

export const recorderControls = reactive<{ current: RecorderControls | null }>({ current: null });
export const cameraPreview = reactive<{ stream: MediaStream | null }>({ stream: null });

/**
 * Puts a recorder's current controls in the slot (replacing its earlier ones,
 * whose withdrawal is `previous`); the answer clears the slot again, only while
 * it still holds these.
 */
export function offerControls(controls: RecorderControls, previous: (() => void) | null = null): () => void {
  previous?.();
  recorderControls.current = controls;
  return () => {
    if (recorderControls.current === controls) recorderControls.current = null;
  };
}

/** A device of a multi-device session sending its camera here; the session fills `available`. */
export interface JoinedCameraOffer {
  /** The joined device's id in the session. */
  id: string;
  stream: MediaStream;
  kind: "phone" | "tablet" | "computer";
  name: string;
  microphone: boolean;
}

export const joinedCamera = reactive<{ useJoined: boolean; available: JoinedCameraOffer | null }>({ useJoined: true, available: null });

export const chosenJoinedCamera = (): JoinedCameraOffer | null => (joinedCamera.useJoined ? joinedCamera.available : null);
