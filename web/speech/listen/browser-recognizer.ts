import type { SpeechHints } from "../follow/hints";
import type { Availability, EngineInfo, InputDeviceInfo, Recognizer, RecognizerEvents } from "./types";
import { WebSpeechRecognizer } from "./web-speech-recognizer";
import { WhisperRecognizer } from "./whisper-recognizer";

// In a plain browser: the browser's own recognition or whisper in the page,
// whichever the user chose among those this browser can run.

export class BrowserRecognizer implements Recognizer {
  #webSpeech: WebSpeechRecognizer | null = null;
  #whisper: WhisperRecognizer | null = null;
  #current: Recognizer;
  #language = "en-US";
  readonly #probe: Recognizer[];

  constructor(
    private readonly events: RecognizerEvents = {},
    private readonly options: { interimResults?: boolean; continuous?: boolean } = {},
  ) {
    this.#current = this.#webSpeechOne();
    this.#probe = [new WebSpeechRecognizer(), new WhisperRecognizer()];
  }

  #webSpeechOne(): WebSpeechRecognizer {
    return (this.#webSpeech ??= new WebSpeechRecognizer(this.events, this.options));
  }

  async listEngines(): Promise<EngineInfo[]> {
    return (await Promise.all(this.#probe.map((r) => r.listEngines()))).flat();
  }

  setEngine(id: string | null): void {
    void this.listEngines().then((engines) => this.#choose(engines, id));
  }

  /** Picks the listed engine with `id`, else the first listed; Web Speech when none is. */
  #choose(engines: EngineInfo[], id: string | null): void {
    const chosen = engines.find((e) => e.id === id) ?? engines[0];
    const next = chosen?.id === "whisper" ? (this.#whisper ??= new WhisperRecognizer(this.events)) : this.#webSpeechOne();
    next.setLanguage(this.#language);
    this.#current = next;
  }

  /** Like setEngine, but resolves once the choice is made. */
  async chooseEngine(id: string | null): Promise<void> {
    this.#choose(await this.listEngines(), id);
  }

  checkAvailability(language: string): Promise<Availability> {
    return this.#current.checkAvailability(language);
  }

  setLanguage(tag: string): void {
    this.#language = tag;
    this.#current.setLanguage(tag);
  }

  setHints(hints: SpeechHints): void {
    this.#current.setHints(hints);
  }

  listInputDevices(): Promise<InputDeviceInfo[]> {
    return this.#current.listInputDevices();
  }

  setInputDevice(id: string | null): void {
    this.#current.setInputDevice(id);
  }

  start(): Promise<void> {
    return this.#current.start();
  }

  stop(): Promise<void> {
    return this.#current.stop();
  }

  dispose(): void {
    this.#webSpeech?.dispose();
    this.#whisper?.dispose();
  }
}
