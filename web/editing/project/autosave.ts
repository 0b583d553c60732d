// Timing of automatic saves, and the one chain that every write of the
// project store runs in, so saves and renames never overlap.

export interface AutosaveCallbacks {
  fire(): void;
  dirty(): boolean;
  held(): boolean;
  onsaving(saving: boolean): void;
}

export class AutosaveScheduler {
  readonly #callbacks: AutosaveCallbacks;
  readonly #delayMs: number;
  #timer: ReturnType<typeof setTimeout> | undefined;
  #chain: Promise<void> = Promise.resolve();
  #running = 0;

  constructor(callbacks: AutosaveCallbacks, delayMs = 1500) {
    this.#callbacks = callbacks;
    this.#delayMs = delayMs;
  }

  get pending(): boolean {
    return this.#timer !== undefined;
  }

  get saving(): boolean {
    return this.#running > 0;
  }

  /** Starts the timer again; when it fires a held gesture waits another round, and a clean project nothing. */
  schedule(): void {
    this.cancel();
    this.#timer = setTimeout(() => {
      this.#timer = undefined;
      if (this.#callbacks.held()) this.schedule();
      else if (this.#callbacks.dirty()) this.#callbacks.fire();
    }, this.#delayMs);
  }

  cancel(): void {
    if (this.#timer !== undefined) clearTimeout(this.#timer);
    this.#timer = undefined;
  }

  /** Runs the task after every task queued before it; a failed one doesn't stop the chain. */
  run<T>(task: () => Promise<T>): Promise<T> {
    if (this.#running++ === 0) this.#callbacks.onsaving(true);
    const result = this.#chain.then(task);
    this.#chain = result.then(
      () => this.#finished(),
      () => this.#finished(),
    );
    return result;
  }

  #finished(): void {
    if (--this.#running === 0) this.#callbacks.onsaving(false);
  }

  /** Resolves when the tasks queued so far have ended. */
  idle(): Promise<void> {
    return this.#chain;
  }
}
