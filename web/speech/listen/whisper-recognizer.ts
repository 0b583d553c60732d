import { t } from "../../i18n/index";
import type { SpeechHints } from "../follow/hints";
import { failureText, type Availability, type EngineInfo, type InputDeviceInfo, type Recognizer, type RecognizerEvents, type RecognizerState } from "./types";
import micCaptureWorkletUrl from "../whisper/micCapture.worklet.ts?worker&url";
import { WHISPER_SIZE, whisperModelCached } from "../whisper/model";
import type { WhisperLiveHandle } from "../whisper/drivers";

// Whisper running in the page: the microphone through an audio worklet into a
// live whisper session.

export function canRunWhisper(): boolean {
  return (
    typeof WebAssembly !== "undefined" &&
    typeof Worker !== "undefined" &&
    typeof AudioWorkletNode !== "undefined" &&
    typeof navigator !== "undefined" &&
    typeof navigator.mediaDevices?.getUserMedia === "function"
  );
}

const languageMap: Record<string, string> = { nb: "no", yue: "zh", cmn: "zh", fil: "tl", jv: "jw", iw: "he", in: "id", ji: "yi" };

/** Whisper's language code for a tag. */
export function whisperLanguage(tag: string): string {
  const primary = (tag.split("-")[0] ?? "").toLowerCase() || "en";
  return languageMap[primary] ?? primary;
}

function microphoneErrorText(error: unknown): string {
  const name = (error as { name?: string } | null)?.name;
  if (name === "NotAllowedError" || name === "SecurityError") {
    return t("The browser blocked the microphone. Allow it for this site (in the address bar), then try again.");
  }
  if (name === "NotFoundError" || name === "OverconstrainedError") return t("No microphone was found. Plug one in or turn it on, then try again.");
  if (name === "NotReadableError") return t("The microphone couldn't be opened. Another app may be using it.");
  return failureText(error);
}

interface Capture {
  stream: MediaStream;
  context: AudioContext;
  node?: AudioWorkletNode;
}

export class WhisperRecognizer implements Recognizer {
  #language = "en-US";
  #device: string | null = null;
  #attempt = 0;
  #capture: Capture | null = null;
  #session: WhisperLiveHandle | null = null;
  #starting = false;
  #listened = false;
  #stoppedByUser = false;

  constructor(private readonly events: RecognizerEvents = {}) {}

  async checkAvailability(): Promise<Availability> {
    if (!canRunWhisper()) {
      return {
        available: false,
        backend: "whisper",
        reason: t("This browser can't run speech recognition on this device. Try another browser, or the Velmora app."),
      };
    }
    return { available: true, backend: "whisper" };
  }

  async listEngines(): Promise<EngineInfo[]> {
    return canRunWhisper() ? [{ id: "whisper", name: t("On this device (Whisper)") }] : [];
  }

  setEngine(): void {}

  setLanguage(tag: string): void {
    this.#language = tag;
  }

  setHints(_hints: SpeechHints): void {}

  async listInputDevices(): Promise<InputDeviceInfo[]> {
    try {
      const devices = await navigator.mediaDevices.enumerateDevices();
      return devices
        .filter((d) => d.kind === "audioinput" && d.label && d.deviceId !== "default" && d.deviceId !== "communications")
        .map((d) => ({ id: d.deviceId, name: d.label }));
    } catch {
      return [];
    }
  }

  setInputDevice(id: string | null): void {
    this.#device = id;
  }

  #state(state: RecognizerState): void {
    this.events.onStateChange?.(state);
  }

  #release(): void {
    const capture = this.#capture;
    this.#capture = null;
    if (!capture) return;
    capture.node?.disconnect();
    capture.stream.getTracks().forEach((track) => track.stop());
    void capture.context.close().catch(() => {});
  }

  async start(): Promise<void> {
    if (this.#starting || this.#session) return;
    const attempt = ++this.#attempt;
    this.#starting = true;
    this.#listened = false;
    this.#stoppedByUser = false;
    this.#state("starting");
    const downloading = t("Downloading the speech model, {WHISPER_SIZE} (once)…", [WHISPER_SIZE]);
    this.events.onStatus?.((await whisperModelCached()) ? t("Loading the speech model…") : downloading);
    let capture: Capture | null = null;
    try {
      const audio: MediaTrackConstraints | boolean = this.#device ? { deviceId: { exact: this.#device } } : true;
      const stream = await navigator.mediaDevices.getUserMedia({ audio });
      capture = { stream, context: new AudioContext() };
      await capture.context.audioWorklet.addModule(micCaptureWorkletUrl);
      await capture.context.resume();
      // The worker's code loads on first use; a stop meanwhile is caught just below.
      const { whisperLiveSession } = await import("../whisper/drivers");
      if (attempt !== this.#attempt) {
        // Stopped meanwhile: let everything go without a word.
        capture.stream.getTracks().forEach((track) => track.stop());
        void capture.context.close().catch(() => {});
        return;
      }
      this.#capture = capture;
      const node = new AudioWorkletNode(capture.context, "velmora-mic-capture", { numberOfOutputs: 0 });
      capture.node = node;
      capture.context.createMediaStreamSource(capture.stream).connect(node);
      const session = whisperLiveSession(whisperLanguage(this.#language), {
        onModel: (loaded, total) => {
          const pct = total > 0 ? Math.floor((loaded / total) * 100) : 0;
          this.events.onStatus?.(pct >= 100 ? t("Loading the speech model…") : `${downloading} ${pct}%`);
        },
        onListening: () => {
          this.#listened = true;
          this.events.onStatus?.(null);
          this.#state("listening");
        },
        onPartial: (text) => this.events.onPartial?.(text),
        onFinal: (text) => this.events.onFinal?.(text),
        onPass: (ms, seconds) => performance.mark("whisper-pass", { detail: { ms, seconds } }),
        onError: (message) => this.events.onError?.(new Error(message)),
        onStopped: () => {
          if (attempt === this.#attempt) this.#release();
          this.#session = null;
          this.events.onStatus?.(null);
          this.#state(this.#listened || this.#stoppedByUser ? "idle" : "error");
        },
      });
      this.#session = session;
      const rate = capture.context.sampleRate;
      node.port.onmessage = (event: MessageEvent<Float32Array>) => session.audio(event.data, rate);
    } catch (error) {
      if (capture) {
        capture.stream.getTracks().forEach((track) => track.stop());
        void capture.context.close().catch(() => {});
      }
      this.#capture = null;
      const text = microphoneErrorText(error);
      this.events.onError?.(new Error(text));
      this.events.onStatus?.(null);
      this.#state("error");
      throw new Error(text);
    } finally {
      this.#starting = false;
    }
  }

  async stop(): Promise<void> {
    this.#attempt++;
    this.#stoppedByUser = true;
    if (!this.#session) {
      if (this.#starting) {
        this.events.onStatus?.(null);
        this.#state("idle");
      }
      return;
    }
    this.#state("stopping");
    this.#release();
    this.#session.stop();
  }

  dispose(): void {
    void this.stop();
  }
}
