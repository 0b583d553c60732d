import { isInApp } from "../../../framework/page/index";
import { isPhoneApp } from "../../base/platform";
import { reactive, watch } from "../../base/reactive";
import { appSettings, updateSettings } from "../../base/settings";
import type { SpeechHints } from "../follow/hints";
import { BrowserRecognizer } from "./browser-recognizer";
import { defaultSpeechLanguage } from "./languages";
import { NativeRecognizer } from "./native-recognizer";
import { failureText, isActiveState, type Availability, type EngineInfo, type InputDeviceInfo, type Recognizer, type RecognizerEvents, type RecognizerState } from "./types";

// One listener wraps the page's recogniser in reactive state that the prompter,
// dictation and the settings read, and keeps the user's language and
// microphone in web storage.

const languageKey = "speech.language";
const deviceKey = "speech.inputDevice";

function readStorage(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeStorage(key: string, value: string | null): void {
  try {
    if (value === null) localStorage.removeItem(key);
    else localStorage.setItem(key, value);
  } catch {
    // Blocked storage: the page keeps the value.
  }
}

// The chosen microphone, shared by every listener of the page and followed across windows.
const shared = reactive({ inputDevice: readStorage(deviceKey) });
if (typeof window !== "undefined") {
  window.addEventListener("storage", (event) => {
    if (event.key === deviceKey) shared.inputDevice = readStorage(deviceKey);
  });
}

/** The engines the page can use, without a listener. */
export function listSpeechEngines(): Promise<EngineInfo[]> {
  return (isInApp() ? new NativeRecognizer() : new BrowserRecognizer()).listEngines();
}

interface ListenerState {
  finals: string[];
  partial: string;
  lastError: string | null;
  state: RecognizerState;
  language: string;
  availability: Availability | null;
  status: string | null;
  engines: EngineInfo[];
  inputDevices: InputDeviceInfo[];
}

export class SpeechListener {
  readonly #s: ListenerState;
  readonly #recognizer: Recognizer;
  #hints: SpeechHints | null = null;
  #stopEngineWatch: () => void;
  #enginesLoaded: Promise<void>;
  #disposed = false;

  constructor(language?: string, makeRecognizer?: (events: RecognizerEvents) => Recognizer) {
    this.#s = reactive<ListenerState>({
      finals: [],
      partial: "",
      lastError: null,
      state: "idle",
      language: language ?? readStorage(languageKey) ?? defaultSpeechLanguage(),
      availability: null,
      status: null,
      engines: [],
      inputDevices: [],
    });
    const events = {
      onStateChange: (state: RecognizerState) => (this.#s.state = state),
      onPartial: (text: string) => (this.#s.partial = text),
      onFinal: (text: string) => {
        this.#s.finals = [...this.#s.finals, text];
        this.#s.partial = "";
      },
      onError: (error: Error) => (this.#s.lastError = error.message),
      onStatus: (text: string | null) => (this.#s.status = text),
    };
    this.#recognizer = makeRecognizer
      ? makeRecognizer(events)
      : isInApp()
        ? new NativeRecognizer(events)
        : new BrowserRecognizer(events, { interimResults: true, continuous: true });
    this.#recognizer.setLanguage(this.#s.language);
    this.#enginesLoaded = this.#recognizer.listEngines().then((engines) => {
      this.#s.engines = engines;
    });
    this.#stopEngineWatch = watch(() => appSettings.speechEngine, (engine) => void this.#engineChanged(engine), true);
  }

  get finals(): readonly string[] {
    return this.#s.finals;
  }
  get partial(): string {
    return this.#s.partial;
  }
  get lastError(): string | null {
    return this.#s.lastError;
  }
  set lastError(value: string | null) {
    this.#s.lastError = value;
  }
  get state(): RecognizerState {
    return this.#s.state;
  }
  get language(): string {
    return this.#s.language;
  }
  get availability(): Availability | null {
    return this.#s.availability;
  }
  get status(): string | null {
    return this.#s.status;
  }
  get engines(): readonly EngineInfo[] {
    return this.#s.engines;
  }
  get inputDevices(): readonly InputDeviceInfo[] {
    return this.#s.inputDevices;
  }
  get isSupported(): boolean {
    return this.#s.availability?.available === true;
  }
  get isActive(): boolean {
    return isActiveState(this.#s.state);
  }
  get defaultMicOnly(): boolean {
    const engines = this.#s.engines;
    const chosen = engines.find((e) => e.id === appSettings.speechEngine) ?? engines[0];
    return chosen?.defaultMicOnly === true;
  }

  get inputDevice(): string | null {
    if (isPhoneApp()) return appSettings.microphoneDevice || null;
    return shared.inputDevice;
  }

  set inputDevice(id: string | null) {
    if (isPhoneApp()) {
      updateSettings({ microphoneDevice: id ?? "" });
      return;
    }
    shared.inputDevice = id;
    writeStorage(deviceKey, id);
  }

  async #engineChanged(engine: string | null): Promise<void> {
    const wasActive = this.isActive;
    if (wasActive) await this.stop();
    if (this.#recognizer instanceof BrowserRecognizer) await this.#recognizer.chooseEngine(engine);
    else this.#recognizer.setEngine(engine);
    await this.refreshInputDevices();
    await this.checkAvailability();
    if (wasActive && !this.#disposed) await this.listen();
  }

  async checkAvailability(): Promise<Availability> {
    const availability = await this.#recognizer.checkAvailability(this.#s.language);
    if (!this.#disposed) this.#s.availability = availability;
    return availability;
  }

  async refreshInputDevices(): Promise<void> {
    const devices = await this.#recognizer.listInputDevices();
    const old = this.#s.inputDevices;
    const same = old.length === devices.length && old.every((d, i) => d.id === devices[i]!.id && d.name === devices[i]!.name);
    if (!same) this.#s.inputDevices = devices;
  }

  async listen(): Promise<void> {
    this.#s.lastError = null;
    await this.refreshInputDevices();
    if (this.#s.availability === null) await this.checkAvailability();
    if (!this.isSupported || this.#disposed) return;
    this.#recognizer.setLanguage(this.#s.language);
    if (this.#hints) this.#recognizer.setHints(this.#hints);
    const chosen = this.inputDevice;
    this.#recognizer.setInputDevice(chosen !== null && this.#s.inputDevices.some((d) => d.id === chosen) ? chosen : null);
    await this.#recognizer.start().catch(() => {
      // Reported through the events already.
    });
  }

  async stop(): Promise<void> {
    try {
      await this.#recognizer.stop();
    } catch (error) {
      this.#s.lastError = failureText(error);
    }
  }

  clear(): void {
    this.#s.finals = [];
    this.#s.partial = "";
  }

  setHints(hints: SpeechHints): void {
    this.#hints = hints;
    if (this.isActive) this.#recognizer.setHints(hints);
  }

  async useLanguage(tag: string): Promise<void> {
    this.#s.language = tag;
    writeStorage(languageKey, tag);
    this.#recognizer.setLanguage(tag);
    await this.checkAvailability();
  }

  async useInputDevice(id: string | null): Promise<void> {
    if (id === this.inputDevice) return;
    this.inputDevice = id;
    if (this.isActive) {
      await this.stop();
      await this.listen();
    }
  }

  /** Resolves once the engine list has been fetched. */
  enginesLoaded(): Promise<void> {
    return this.#enginesLoaded;
  }

  dispose(): void {
    this.#disposed = true;
    this.#stopEngineWatch();
    this.#recognizer.dispose();
  }
}
