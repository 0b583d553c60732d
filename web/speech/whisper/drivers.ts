// The page's side of the whisper worker: one worker for files (requests queued, one at a time)
// and one for live listening (a session per microphone run). Each worker ends 3 minutes after
// its last use, or at once when it crashes or a file request is cancelled.
import { t } from "../../i18n/index";
import type { Transcript } from "../../library/side-files";
import type { TranscribeOptions } from "../pipeline/progress";
import { CANT_DECODE, NO_SOUND, NO_TOKENIZER } from "./engine-texts";
import { browserWhisperModel, type WhisperModel } from "./model";
import type { WorkerMessage, WorkerRequest } from "./protocol";

export const IDLE_MS = 180_000;

const cancelled = () => new DOMException(t("Transcription was cancelled."), "AbortError");
const stoppedUnexpectedly = () => t("Whisper stopped unexpectedly.");

/** The worker's sentences in the page's language. */
function pageText(message: string): string {
  switch (message) {
    case NO_SOUND:
      return t("This file has no sound to transcribe.");
    case CANT_DECODE:
      return t("This browser can't decode this file's audio.");
    case NO_TOKENIZER:
      return t("The speech model has no tokenizer.");
    default:
      return message;
  }
}

const makeWorker = () => new Worker(new URL("./worker.ts", import.meta.url), { type: "module", name: "whisper" });

function crashMessage(event: Event): string {
  event.preventDefault();
  const message = (event as ErrorEvent).message;
  return message ? message.replace(/^Uncaught (Error: )?/, "") : stoppedUnexpectedly();
}

/** A worker that is ended after a quiet spell. */
class KeptWorker {
  #worker: Worker | null = null;
  #idle: ReturnType<typeof setTimeout> | undefined;
  /** How many workers were started, for tests of the idle and crash rules. */
  starts = 0;

  get(): Worker {
    clearTimeout(this.#idle);
    if (!this.#worker) {
      this.#worker = makeWorker();
      this.starts++;
    }
    return this.#worker;
  }

  idle(): void {
    clearTimeout(this.#idle);
    this.#idle = setTimeout(() => this.end(), IDLE_MS);
  }

  end(): void {
    clearTimeout(this.#idle);
    this.#worker?.terminate();
    this.#worker = null;
  }

  get alive(): boolean {
    return this.#worker !== null;
  }
}

const fileWorker = new KeptWorker();
const liveWorker = new KeptWorker();
let queue: Promise<unknown> = Promise.resolve();

/** Which workers run now and how many were started (for tests of the idle, cancel and crash rules). */
export const workerState = () => ({ file: fileWorker.alive, live: liveWorker.alive, fileStarts: fileWorker.starts, liveStarts: liveWorker.starts });

function runFile(file: Blob, options: TranscribeOptions, model: WhisperModel): Promise<Transcript> {
  const { signal, onProgress } = options;
  if (signal?.aborted) return Promise.reject(cancelled());
  const worker = fileWorker.get();
  onProgress?.({ step: "decoding", fraction: null });
  return new Promise<Transcript>((resolve, reject) => {
    const settle = (end: () => void, crashed = false) => {
      worker.removeEventListener("message", onMessage);
      worker.removeEventListener("error", onCrash);
      signal?.removeEventListener("abort", onAbort);
      if (crashed) fileWorker.end();
      else fileWorker.idle();
      end();
    };
    const onMessage = (event: MessageEvent<WorkerMessage>) => {
      const message = event.data;
      switch (message.type) {
        case "decoding":
          onProgress?.({ step: "decoding", fraction: message.fraction });
          break;
        case "model":
          onProgress?.({
            step: "downloading model",
            fraction: message.total > 0 ? message.loaded / message.total : null,
            totalBytes: message.total,
          });
          break;
        case "progress":
          onProgress?.({ step: "transcribing", fraction: message.fraction });
          break;
        case "done":
          settle(() => resolve(message.transcript));
          break;
        case "error":
          settle(() => reject(new Error(pageText(message.message))));
          break;
      }
    };
    const onCrash = (event: Event) => {
      const text = crashMessage(event);
      settle(() => reject(new Error(text)), true);
    };
    const onAbort = () => settle(() => reject(cancelled()), true);
    worker.addEventListener("message", onMessage);
    worker.addEventListener("error", onCrash);
    signal?.addEventListener("abort", onAbort, { once: true });
    const request: WorkerRequest = { type: "transcribe", file, model, language: null };
    worker.postMessage(request);
  });
}

/** A file's speech as a transcript, by whisper in a worker. Requests run one at a time, in call order. */
export function transcribeInBrowser(file: Blob, options: TranscribeOptions = {}, model: WhisperModel = browserWhisperModel): Promise<Transcript> {
  const run = queue.then(() => runFile(file, options, model));
  queue = run.catch(() => undefined);
  return run;
}

export interface WhisperLiveCallbacks {
  onModel?: (loaded: number, total: number) => void;
  onListening?: () => void;
  onPartial?: (text: string) => void;
  onFinal?: (text: string) => void;
  onPass?: (ms: number, seconds: number) => void;
  onError?: (message: string) => void;
  onStopped?: () => void;
}

export interface WhisperLiveHandle {
  /** Hands a block of microphone samples to the session (its buffer is transferred). */
  audio(samples: Float32Array, rate: number): void;
  stop(): void;
}

let nextSession = 0;
let openSessions = 0;

export function whisperLiveSession(language: string, callbacks: WhisperLiveCallbacks, model: WhisperModel = browserWhisperModel): WhisperLiveHandle {
  const worker = liveWorker.get();
  const id = ++nextSession;
  openSessions++;
  let ended = false;
  let stopping = false;
  const end = () => {
    if (ended) return;
    ended = true;
    worker.removeEventListener("message", onMessage);
    worker.removeEventListener("error", onCrash);
    openSessions--;
    if (openSessions === 0 && liveWorker.alive) liveWorker.idle();
    callbacks.onStopped?.();
  };
  const onMessage = (event: MessageEvent<WorkerMessage>) => {
    const message = event.data;
    if (message.type !== "live" || message.id !== id) return;
    const live = message.event;
    switch (live.type) {
      case "model":
        callbacks.onModel?.(live.loaded, live.total);
        break;
      case "listening":
        callbacks.onListening?.();
        break;
      case "partial":
        callbacks.onPartial?.(live.text);
        break;
      case "final":
        callbacks.onFinal?.(live.text);
        break;
      case "pass":
        callbacks.onPass?.(live.ms, live.seconds);
        break;
      case "error":
        callbacks.onError?.(pageText(live.message));
        break;
      case "stopped":
        end();
        break;
    }
  };
  const onCrash = (event: Event) => {
    const text = crashMessage(event);
    liveWorker.end();
    callbacks.onError?.(text);
    end();
  };
  worker.addEventListener("message", onMessage);
  worker.addEventListener("error", onCrash);
  const listen: WorkerRequest = { type: "listen", id, model, language };
  worker.postMessage(listen);
  return {
    audio(samples, rate) {
      if (stopping || ended) return;
      const request: WorkerRequest = { type: "audio", id, samples, rate };
      worker.postMessage(request, [samples.buffer]);
    },
    stop() {
      if (stopping) return;
      stopping = true;
      if (!ended) worker.postMessage({ type: "stop", id } satisfies WorkerRequest);
    },
  };
}
