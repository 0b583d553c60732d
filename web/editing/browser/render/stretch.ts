// Sound played faster or slower at the same pitch: overlapping windowed frames
// of the input, each read where it best continues the frame before, added
// together at a steady hop.
import { t } from "../../../i18n/index";

const FIRST_BUFFER = 32_768;
const DROP_STEP = 16_384;

export class TimeStretcher {
  readonly frame: number;
  readonly search: number;
  readonly #window: Float32Array;
  readonly #speed: number;
  readonly #channels: number;
  /** Buffered input per channel; sample `i` of the input is at `i - #base`. */
  #input: Float32Array[];
  #base = 0;
  #length = 0;
  #ended = false;
  /** The number of the next frame to make, and where the last one was read. */
  #k = 0;
  #previous = 0;
  /** Overlap-added output: the second half of the last frame, waiting for the next. */
  #tail: Float32Array[];
  #ready: Float32Array[] = [];
  #readyLength = 0;

  constructor(channels: number, rate: number, speed: number) {
    if (!(speed > 0)) throw new Error(t("A speed must be more than 0."));
    this.#speed = speed;
    this.#channels = Math.max(1, channels);
    this.frame = Math.max(16, Math.round(rate * 0.015));
    this.search = Math.max(4, Math.round(rate * 0.01));
    const n = this.frame;
    this.#window = new Float32Array(2 * n);
    for (let i = 0; i < 2 * n; i++) this.#window[i] = 0.5 - 0.5 * Math.cos((2 * Math.PI * i) / (2 * n));
    this.#input = Array.from({ length: this.#channels }, () => new Float32Array(FIRST_BUFFER));
    this.#tail = Array.from({ length: this.#channels }, () => new Float32Array(n));
  }

  /** Input samples taken in so far. */
  get consumed(): number {
    return this.#base + this.#length;
  }

  /** Appends input; a mono input feeds every channel. */
  push(channels: readonly Float32Array[]): void {
    if (this.#ended) throw new Error(t("The sound has ended."));
    const count = channels[0]?.length ?? 0;
    if (this.#length + count > this.#input[0]!.length) {
      let size = this.#input[0]!.length;
      while (size < this.#length + count) size *= 2;
      this.#input = this.#input.map((old) => {
        const grown = new Float32Array(size);
        grown.set(old.subarray(0, this.#length));
        return grown;
      });
    }
    for (let c = 0; c < this.#channels; c++) this.#input[c]!.set(channels[Math.min(c, channels.length - 1)]!.subarray(0, count), this.#length);
    this.#length += count;
    this.#make();
  }

  end(): void {
    this.#ended = true;
    this.#make();
  }

  /** Output samples waiting to be taken. */
  get available(): number {
    return this.#readyLength;
  }

  /** Takes up to `count` output samples per channel. */
  take(count: number): Float32Array<ArrayBuffer>[] {
    const n = Math.min(count, this.#readyLength);
    const out = Array.from({ length: this.#channels }, () => new Float32Array(n));
    let filled = 0;
    while (filled < n) {
      const chunk = this.#ready[0]!;
      const part = Math.min(n - filled, chunk.length / this.#channels);
      const per = chunk.length / this.#channels;
      for (let c = 0; c < this.#channels; c++) out[c]!.set(chunk.subarray(c * per, c * per + part), filled);
      filled += part;
      if (part === per) this.#ready.shift();
      else {
        const rest = new Float32Array((per - part) * this.#channels);
        for (let c = 0; c < this.#channels; c++) rest.set(chunk.subarray(c * per + part, (c + 1) * per), c * (per - part));
        this.#ready[0] = rest;
      }
    }
    this.#readyLength -= n;
    return out;
  }

  /** The input at absolute sample `i`, 0 outside what was given. */
  #at(c: number, i: number): number {
    const j = i - this.#base;
    return j >= 0 && j < this.#length ? this.#input[c]![j]! : 0;
  }

  #mono(i: number): number {
    let sum = 0;
    for (let c = 0; c < this.#channels; c++) sum += this.#at(c, i);
    return sum;
  }

  /** How well the N samples at `at` match the continuation at `reference`, every `step`th sample. */
  #score(at: number, reference: number, step: number): number {
    let xy = 0;
    let xx = 0;
    for (let i = 0; i < this.frame; i += step) {
      const x = this.#mono(at + i);
      xy += x * this.#mono(reference + i);
      xx += x * x;
    }
    return xy / Math.sqrt(xx + 1e-9);
  }

  #make(): void {
    const n = this.frame;
    const r = this.search;
    for (;;) {
      const k = this.#k;
      let position: number;
      if (k === 0) position = -n;
      else {
        const nominal = Math.round(k * n * this.#speed) - n;
        const reference = this.#previous + n;
        if (!this.#ended && Math.max(nominal + r + 2 * n, reference + n) > this.consumed) return;
        if (this.#ended && nominal - r >= this.consumed && reference >= this.consumed) return;
        let best = -r;
        let bestScore = -Infinity;
        for (let d = -r; d <= r; d += 4) {
          const score = this.#score(nominal + d, reference, 4);
          if (score > bestScore) [best, bestScore] = [d, score];
        }
        const coarse = best;
        for (let d = Math.max(-r, coarse - 3); d <= Math.min(r, coarse + 3); d++) {
          const score = this.#score(nominal + d, reference, 1);
          if (score > bestScore) [best, bestScore] = [d, score];
        }
        position = nominal + best;
      }
      // Frame k lands at output (k − 1)·N: its first half completes the waiting tail.
      const out = new Float32Array(n * this.#channels);
      for (let c = 0; c < this.#channels; c++) {
        const tail = this.#tail[c]!;
        for (let i = 0; i < n; i++) out[c * n + i] = tail[i]! + this.#window[i]! * this.#at(c, position + i);
        for (let i = 0; i < n; i++) tail[i] = this.#window[n + i]! * this.#at(c, position + n + i);
      }
      if (k > 0) {
        this.#ready.push(out);
        this.#readyLength += n;
      }
      this.#previous = position;
      this.#k++;
      this.#drop(Math.min(position, Math.round((k + 1) * n * this.#speed) - n - r));
    }
  }

  /** Forgets input before `upTo` once enough of it has piled up. */
  #drop(upTo: number): void {
    const extra = upTo - this.#base;
    if (extra < DROP_STEP) return;
    const keep = Math.min(extra, this.#length);
    for (const channel of this.#input) channel.copyWithin(0, keep, this.#length);
    this.#length -= keep;
    this.#base += keep;
  }
}
