import { t } from "../../i18n/index";
import type { SpeechHints } from "../follow/hints";
import { failureText, type Availability, type EngineInfo, type InputDeviceInfo, type Recognizer, type RecognizerEvents, type RecognizerState } from "./types";

// The browser's own speech recognition (Web Speech), continuous with interim
// results. Browsers end continuous sessions by themselves; while the user still
// listens it is started again, unless the browser keeps ending it at once.

interface BrowserResult {
  readonly isFinal: boolean;
  readonly length: number;
  readonly [index: number]: { transcript: string };
}

interface BrowserRecognitionEvent {
  resultIndex: number;
  results: { readonly length: number; readonly [index: number]: BrowserResult };
}

/** The part of the browser's recogniser this page uses. */
export interface BrowserRecognition {
  lang: string;
  continuous: boolean;
  interimResults: boolean;
  maxAlternatives: number;
  onstart: (() => void) | null;
  onend: (() => void) | null;
  onerror: ((event: { error: string; message?: string }) => void) | null;
  onresult: ((event: BrowserRecognitionEvent) => void) | null;
  start(): void;
  stop(): void;
  abort(): void;
}

type RecognitionConstructor = new () => BrowserRecognition;

export function browserRecognition(): RecognitionConstructor | null {
  if (typeof window === "undefined") return null;
  const w = window as unknown as { SpeechRecognition?: RecognitionConstructor; webkitSpeechRecognition?: RecognitionConstructor };
  return w.SpeechRecognition ?? w.webkitSpeechRecognition ?? null;
}

/** Chrome, Edge or Safari: browsers whose users can pick whisper or the app, and nothing else. */
function isChromeEdgeOrSafari(): boolean {
  if (typeof navigator === "undefined") return false;
  const brands = (navigator as unknown as { userAgentData?: { brands?: { brand: string }[] } }).userAgentData?.brands ?? [];
  if (brands.some(({ brand }) => /Google Chrome|Microsoft Edge/.test(brand))) return true;
  const agent = navigator.userAgent;
  return /Safari\//.test(agent) && !/Chrome|Chromium|CriOS|FxiOS|Edg|OPR|Android/.test(agent);
}

/** Where else the user can have speech recognised. */
export function elsewhere(): string {
  return isChromeEdgeOrSafari()
    ? t("Choose On this device (Whisper) in Settings › Speech recognition, or try the Velmora app.")
    : t("Choose On this device (Whisper) in Settings › Speech recognition, or try Chrome, Edge, Safari or the Velmora app.");
}

async function hasMicrophone(): Promise<boolean> {
  try {
    const devices = await navigator.mediaDevices.enumerateDevices();
    return devices.some((device) => device.kind === "audioinput");
  } catch {
    return true;
  }
}

/** The sentence for a browser error code. */
export async function webSpeechErrorText(code: string, message?: string): Promise<string> {
  switch (code) {
    case "not-allowed":
      return t("The browser blocked the microphone. Allow it for this site (in the address bar), then try again.");
    case "service-not-allowed":
      return t("This browser won't recognize speech here (in Safari, turn on Dictation in System Settings). {elsewhere(browser)}", [elsewhere()]);
    case "audio-capture":
      return (await hasMicrophone())
        ? t("This browser couldn't listen to the microphone. Another app may be using it, or the browser can't recognize speech. {elsewhere(browser)}", [elsewhere()])
        : t("No microphone was found. Plug one in or turn it on, then try again.");
    case "network":
      return t("This browser's speech recognition service couldn't be reached. Check the internet connection, or try the Velmora app.");
    case "language-not-supported":
      return t("This browser can't recognize speech in the chosen language. Choose another language, or try the Velmora app.");
    default:
      return message || t("Speech recognition stopped ({reason}).", [code || "unknown error"]);
  }
}

/** Ends in a row without a result, within this window, that make the recogniser give up. */
const SPIN_ENDS = 5;
const SPIN_WINDOW_MS = 10_000;

export class WebSpeechRecognizer implements Recognizer {
  #language = "en-US";
  #recognition: BrowserRecognition | null = null;
  #wanted = false;
  /** Times of the ends since the last result. */
  #ends: number[] = [];
  #lastIgnored = "aborted";

  constructor(
    private readonly events: RecognizerEvents = {},
    private readonly options: { interimResults?: boolean; continuous?: boolean } = {},
    private readonly now: () => number = () => performance.now(),
  ) {}

  async checkAvailability(): Promise<Availability> {
    if (browserRecognition()) return { available: true, backend: "web-speech" };
    return { available: false, backend: "web-speech", reason: t("This browser can't recognize speech. {elsewhere()}", [elsewhere()]) };
  }

  async listEngines(): Promise<EngineInfo[]> {
    return browserRecognition() ? [{ id: "web-speech", name: t("Your browser's speech recognition") }] : [];
  }

  setEngine(): void {}

  setLanguage(tag: string): void {
    this.#language = tag;
    if (this.#recognition) this.#recognition.lang = tag;
  }

  setHints(_hints: SpeechHints): void {}

  async listInputDevices(): Promise<InputDeviceInfo[]> {
    return [];
  }

  setInputDevice(): void {}

  async start(): Promise<void> {
    const Recognition = browserRecognition();
    if (!Recognition) {
      const reason = (await this.checkAvailability()).reason!;
      this.events.onError?.(new Error(reason));
      this.#state("error");
      throw new Error(reason);
    }
    this.#state("starting");
    this.#wanted = true;
    this.#ends = [];
    const recognition = (this.#recognition ??= this.#make(Recognition));
    recognition.lang = this.#language;
    try {
      recognition.start();
    } catch (error) {
      this.#wanted = false;
      const text = failureText(error);
      this.events.onError?.(new Error(text));
      this.#state("error");
      throw new Error(text);
    }
  }

  async stop(): Promise<void> {
    if (!this.#wanted) return;
    this.#wanted = false;
    this.#state("stopping");
    try {
      this.#recognition?.stop();
    } catch {
      // Already stopped.
    }
  }

  dispose(): void {
    this.#wanted = false;
    const recognition = this.#recognition;
    this.#recognition = null;
    if (!recognition) return;
    recognition.onstart = recognition.onend = recognition.onerror = recognition.onresult = null;
    try {
      recognition.abort();
    } catch {
      // Nothing ran.
    }
  }

  #state(state: RecognizerState): void {
    this.events.onStateChange?.(state);
  }

  #make(Recognition: RecognitionConstructor): BrowserRecognition {
    const recognition = new Recognition();
    recognition.continuous = this.options.continuous ?? true;
    recognition.interimResults = this.options.interimResults ?? true;
    recognition.maxAlternatives = 1;
    recognition.onstart = () => this.#state("listening");
    recognition.onend = () => this.#onEnd(recognition);
    recognition.onerror = (event) => void this.#onError(event);
    recognition.onresult = (event) => this.#onResult(event);
    return recognition;
  }

  #onEnd(recognition: BrowserRecognition): void {
    if (this.#wanted) {
      const now = this.now();
      this.#ends = this.#ends.filter((at) => now - at < SPIN_WINDOW_MS);
      this.#ends.push(now);
      if (this.#ends.length >= SPIN_ENDS) {
        // The browser ends it as fast as it starts: starting again would only spin.
        this.#wanted = false;
        this.events.onError?.(new Error(t("Speech recognition stopped ({reason}).", [this.#lastIgnored])));
        this.#state("error");
        return;
      }
      try {
        recognition.start();
        return;
      } catch {
        // Fall through: it can't be started again.
      }
    }
    this.#wanted = false;
    this.#state("idle");
  }

  async #onError(event: { error: string; message?: string }): Promise<void> {
    if (event.error === "no-speech" || event.error === "aborted") {
      this.#lastIgnored = event.error;
      return;
    }
    this.#wanted = false;
    this.#state("error");
    this.events.onError?.(new Error(await webSpeechErrorText(event.error, event.message)));
  }

  #onResult(event: BrowserRecognitionEvent): void {
    this.#ends = [];
    let finalText = "";
    let partialText = "";
    for (let i = event.resultIndex; i < event.results.length; i++) {
      const result = event.results[i]!;
      const text = result[0]?.transcript ?? "";
      if (result.isFinal) finalText += text;
      else partialText += text;
    }
    partialText = partialText.trim();
    finalText = finalText.trim();
    if (partialText) this.events.onPartial?.(partialText);
    if (finalText) this.events.onFinal?.(finalText);
  }
}
