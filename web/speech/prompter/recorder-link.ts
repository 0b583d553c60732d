import { reactive } from "../../app/reactive";

// What a mounted recorder offers the prompter beside it: its controls and, while
// it records, its camera stream. A recorder sets these when it mounts and clears
// them when it goes.

export interface RecorderControls {
  ready: boolean;
  notReady?: string;
  recording: boolean;
  busy: boolean;
  streaming: boolean;
  onAir: boolean;
  elapsed: number;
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
