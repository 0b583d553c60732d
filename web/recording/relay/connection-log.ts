// The notes every device keeps about its session's connection, for "Connection details": what
// happened when, shareable as text when something goes wrong.

export const logLineLimit = 2_000;
const lineLength = 300;

export interface LogSlot {
  read(): string[] | null;
  write(lines: string[]): void;
}

/** A slot in session storage under `key`; none when storage is closed to the page. */
export function sessionSlot(key: string): LogSlot {
  return {
    read() {
      try {
        const text = sessionStorage.getItem(key);
        const lines: unknown = text ? JSON.parse(text) : null;
        return Array.isArray(lines) ? lines.filter((l): l is string => typeof l === "string") : null;
      } catch {
        return null;
      }
    },
    write(lines) {
      try {
        sessionStorage.setItem(key, JSON.stringify(lines));
      } catch {
        // Full or closed: the log still lives in memory.
      }
    },
  };
}

export class ConnectionLog {
  #lines: string[] = [];
  #dropped = 0;
  #made: number;
  #slot: LogSlot | null;
  #dirty = false;
  #timer: ReturnType<typeof setTimeout> | null = null;

  constructor(slot: LogSlot | null = null, now: () => number = () => Date.now()) {
    this.now = now;
    this.#made = now();
    this.#slot = slot;
    const earlier = slot?.read();
    if (earlier && earlier.length > 0) {
      this.#lines = earlier.slice(-logLineLimit);
      this.note("page: loaded again (the lines above are from before)");
    }
  }

  private readonly now: () => number;

  note(text: string): void {
    const at = this.now();
    const time = new Date(at).toISOString().slice(11, 23);
    const line = `${time}Z +${((at - this.#made) / 1000).toFixed(1)}s ${text}`.slice(0, lineLength);
    this.#lines.push(line);
    if (this.#lines.length > logLineLimit) {
      const over = this.#lines.length - logLineLimit;
      this.#lines.splice(0, over);
      this.#dropped += over;
    }
    this.#schedule();
  }

  get lines(): readonly string[] {
    return this.#lines;
  }

  /** Every line noted so far, counting those that no longer fit. */
  get count(): number {
    return this.#dropped + this.#lines.length;
  }

  /** The lines from the `index`th noted on (as far as they are still kept). */
  since(index: number): { from: number; lines: string[] } {
    const from = Math.max(index, this.#dropped);
    return { from, lines: this.#lines.slice(from - this.#dropped) };
  }

  flush(): void {
    if (this.#timer) clearTimeout(this.#timer);
    this.#timer = null;
    if (this.#slot && this.#dirty) this.#slot.write(this.#lines);
    this.#dirty = false;
  }

  #schedule(): void {
    if (!this.#slot) return;
    this.#dirty = true;
    this.#timer ??= setTimeout(() => this.flush(), 1000);
  }
}
