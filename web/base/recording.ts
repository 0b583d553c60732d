import { t } from "../i18n/index";
import { reactive } from "./reactive";
import { appSettings } from "./settings";

export type RecordingKey = "camera" | "screen" | "voiceover" | "remote";

const flags = reactive<Partial<Record<RecordingKey, boolean>>>({});

/** Whether anything records: a flag per recorder, and "remote" for the main window's state seen from the prompter. */
export const recordingActivity = {
  set(key: RecordingKey, value: boolean): void {
    flags[key] = value;
  },
  get(key: RecordingKey): boolean {
    return flags[key] === true;
  },
  get active(): boolean {
    return (["camera", "screen", "voiceover", "remote"] as const).some((key) => flags[key] === true);
  },
};

/** The countdown ended because someone cancelled it; callers stop quietly. */
export class CountdownCancelled extends Error {
  constructor() {
    super(t("Countdown cancelled."));
    this.name = "CountdownCancelled";
  }
}

const countdownState = reactive({ remaining: 0 });
let cancelRunning: (() => void) | null = null;
let ranOutAt: number | null = null;

/** How long after a countdown ran out the screen is clear of its overlay. */
const clearAfterMs = 400;

/** The countdown before a recording, in whole seconds. */
export const recordingCountdown = {
  get remaining(): number {
    return countdownState.remaining;
  },
  get active(): boolean {
    return countdownState.remaining > 0;
  },

  /** Resolves when the countdown has run out; rejects with CountdownCancelled when cancelled. */
  run(seconds: number = appSettings.countdownSeconds): Promise<void> {
    cancelRunning?.();
    if (!(seconds > 0)) return Promise.resolve();
    return new Promise<void>((resolve, reject) => {
      countdownState.remaining = seconds;
      const timer = setInterval(() => {
        countdownState.remaining -= 1;
        if (countdownState.remaining <= 0) {
          clearInterval(timer);
          countdownState.remaining = 0;
          ranOutAt = performance.now();
          cancelRunning = null;
          resolve();
        }
      }, 1000);
      cancelRunning = () => {
        clearInterval(timer);
        countdownState.remaining = 0;
        cancelRunning = null;
        reject(new CountdownCancelled());
      };
    });
  },

  cancel(): void {
    cancelRunning?.();
  },

  /** Resolves once 400 ms have passed since the last countdown ran out. */
  cleared(): Promise<void> {
    if (ranOutAt === null) return Promise.resolve();
    const wait = ranOutAt + clearAfterMs - performance.now();
    return wait <= 0 ? Promise.resolve() : new Promise((resolve) => setTimeout(resolve, wait));
  },
};
