import { Channel, invoke } from "../../../framework/page/index";
import { t } from "../../i18n/index";
import type { SpeechHints } from "../follow/hints";
import { failureText, type Availability, type EngineInfo, type InputDeviceInfo, type Recognizer, type RecognizerEvents, type RecognizerState } from "./types";

// The speech plugin's session, inside the app: the system recogniser or
// on-device whisper, heard through a channel made for each start.

type SpeechEvent =
  | { type: "state"; state: "starting" | "listening" | "idle" }
  | { type: "partial"; text: string }
  | { type: "final"; text: string }
  | { type: "error"; message: string }
  | { type: "modelProgress"; downloadedBytes: number; totalBytes: number };

export class NativeRecognizer implements Recognizer {
  #language = "en-US";
  #engine: string | null = null;
  #device: string | null = null;
  #running = false;
  /** Only the newest channel's messages count; an older session's stragglers are dropped. */
  #generation = 0;

  constructor(private readonly events: RecognizerEvents = {}) {}

  async checkAvailability(language: string): Promise<Availability> {
    try {
      return await invoke<Availability>("plugin:speech|is_available", { language, engine: this.#engine });
    } catch (error) {
      return { available: false, backend: "none", reason: failureText(error) };
    }
  }

  async listEngines(): Promise<EngineInfo[]> {
    return invoke<EngineInfo[]>("plugin:speech|engines").catch(() => []);
  }

  setEngine(id: string | null): void {
    this.#engine = id;
  }

  setLanguage(tag: string): void {
    this.#language = tag;
  }

  setHints(hints: SpeechHints): void {
    invoke("plugin:speech|set_hints", { hints }).catch(() => {});
  }

  async listInputDevices(): Promise<InputDeviceInfo[]> {
    const devices = await invoke<InputDeviceInfo[]>("plugin:speech|input_devices", { engine: this.#engine }).catch(() => []);
    return Array.isArray(devices) ? devices.map(({ id, name }) => ({ id, name })) : [];
  }

  setInputDevice(id: string | null): void {
    this.#device = id;
  }

  async start(): Promise<void> {
    const generation = ++this.#generation;
    const channel = new Channel<SpeechEvent>();
    channel.onmessage = (message) => {
      if (generation === this.#generation) this.#handle(message);
    };
    this.#running = true;
    this.#state("starting");
    try {
      await invoke("plugin:speech|start", { language: this.#language, engine: this.#engine, device: this.#device, onEvent: channel });
    } catch (error) {
      const text = failureText(error);
      if (generation === this.#generation) {
        this.#running = false;
        this.events.onStatus?.(null);
        this.events.onError?.(new Error(text));
        this.#state("error");
      }
      throw new Error(text);
    }
  }

  async stop(): Promise<void> {
    if (!this.#running) return;
    this.#state("stopping");
    await invoke("plugin:speech|stop");
  }

  dispose(): void {
    this.#generation++;
    if (this.#running) invoke("plugin:speech|stop").catch(() => {});
    this.#running = false;
  }

  #state(state: RecognizerState): void {
    this.events.onStateChange?.(state);
  }

  #handle(message: SpeechEvent): void {
    switch (message?.type) {
      case "state":
        if (message.state === "idle") this.#running = false;
        if (message.state !== "starting") this.events.onStatus?.(null);
        this.#state(message.state);
        break;
      case "partial":
        this.events.onPartial?.(message.text);
        break;
      case "final":
        this.events.onFinal?.(message.text);
        break;
      case "error":
        this.events.onError?.(new Error(message.message));
        break;
      case "modelProgress": {
        const pct = message.totalBytes > 0 ? Math.floor((message.downloadedBytes / message.totalBytes) * 100) : 0;
        this.events.onStatus?.(pct >= 100 ? t("Loading speech model…") : t("Downloading speech model… {pct}%", [pct]));
        break;
      }
    }
  }
}
