// One recording's transcript as the editors show it: loaded from its side
// file, remade on request with progress, and forgotten when the editor moves
// to another recording. The pipeline itself is loaded only when a
// transcription starts.
import { reactive } from "../../base/reactive";
import { readFillers, readTranscript, type Transcript } from "../../library/side-files";
import type { TranscriptionProgress } from "./progress";

export { stepText } from "./progress";

interface HolderState {
  path: string;
  /** undefined: not loaded yet; null: there is none. */
  transcript: Transcript | null | undefined;
  outdated: boolean;
  transcribing: { progress: TranscriptionProgress; abort: AbortController } | null;
  error: string | null;
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

export class TranscriptHolder {
  readonly keepFillers: boolean;
  readonly #state = reactive<HolderState>({ path: "", transcript: undefined, outdated: false, transcribing: null, error: null });
  #reads = 0;

  constructor(keepFillers = false) {
    this.keepFillers = keepFillers;
  }

  get path(): string {
    return this.#state.path;
  }
  get transcript(): Transcript | null | undefined {
    return this.#state.transcript;
  }
  get outdated(): boolean {
    return this.#state.outdated;
  }
  get transcribing(): HolderState["transcribing"] {
    return this.#state.transcribing;
  }
  get error(): string | null {
    return this.#state.error;
  }

  #reset(path: string): void {
    this.#state.transcribing?.abort.abort();
    this.#state.transcribing = null;
    this.#state.path = path;
    this.#state.transcript = undefined;
    this.#state.outdated = false;
    this.#state.error = null;
  }

  async load(path: string): Promise<void> {
    if (path !== this.#state.path) this.#reset(path);
    const read = ++this.#reads;
    const found = await (this.keepFillers ? readFillers(path) : readTranscript(path)).catch(() => undefined);
    if (read !== this.#reads || path !== this.#state.path || this.#state.transcribing) return;
    // Fillers found without word times fitted to the sound came from an older build.
    const outdated = this.keepFillers && found !== undefined && found.timing !== "speech";
    this.#state.outdated = outdated;
    this.#state.transcript = outdated ? null : (found ?? null);
  }

  async transcribe(): Promise<void> {
    const path = this.#state.path;
    if (this.#state.transcribing || path === "") return;
    const run = { progress: { step: "decoding", fraction: null } as TranscriptionProgress, abort: new AbortController() };
    this.#state.transcribing = run;
    this.#state.error = null;
    // Progress replaces the record, so a run is known by its abort controller.
    const isThisRun = () => this.#state.transcribing?.abort === run.abort;
    const options = {
      signal: run.abort.signal,
      onProgress: (progress: TranscriptionProgress) => {
        if (isThisRun()) this.#state.transcribing = { progress, abort: run.abort };
      },
    };
    try {
      const pipeline = await import("./index");
      const transcript = this.keepFillers ? await pipeline.transcribeKeepingFillers(path, options) : await pipeline.transcribeRecording(path, options);
      if (path === this.#state.path && !run.abort.signal.aborted) {
        this.#state.transcript = transcript;
        this.#state.outdated = false;
      }
    } catch (error) {
      if (!run.abort.signal.aborted) this.#state.error = messageOf(error);
    } finally {
      if (isThisRun()) this.#state.transcribing = null;
    }
  }

  stop(): void {
    this.#state.transcribing?.abort.abort();
  }

  forget(): void {
    this.#reset("");
  }
}
