// Windowed-sinc resampling of any input rate to whisper's 16 kHz, block by block: the output of
// many small pushes equals that of one large push.

export const WHISPER_RATE = 16000;
const TABLE_STEPS = 256; // kernel values per input sample

export interface Resampler {
  readonly rate: number;
  /** Takes the next input block; answers every output sample whose window is now complete. */
  push(input: Float32Array): Float32Array;
  /** Answers the rest, up to the last input received. */
  finish(): Float32Array;
}

class PassThrough implements Resampler {
  readonly rate = WHISPER_RATE;
  push(input: Float32Array): Float32Array {
    return input;
  }
  finish(): Float32Array {
    return new Float32Array(0);
  }
}

const sinc = (a: number): number => (a === 0 ? 1 : Math.sin(Math.PI * a) / (Math.PI * a));

class SincResampler implements Resampler {
  readonly #step: number;
  readonly #half: number;
  readonly #kernel: Float32Array;
  // Held inputs: #held[0] is input number #first; #count of them are valid.
  #held = new Float32Array(8192);
  #first = 0;
  #count = 0;
  #next = 0; // the next output's number

  constructor(readonly rate: number) {
    this.#step = rate / WHISPER_RATE;
    const ratio = Math.min(1, WHISPER_RATE / rate);
    const fc = 0.5 * ratio * 0.92;
    const h = Math.ceil(16 / ratio);
    this.#half = h;
    this.#kernel = new Float32Array(2 * h * TABLE_STEPS + 1);
    for (let k = 0; k < this.#kernel.length; k++) {
      const x = k / TABLE_STEPS - h;
      const s = (x / h + 1) / 2;
      const w = 0.42 - 0.5 * Math.cos(2 * Math.PI * s) + 0.08 * Math.cos(4 * Math.PI * s);
      this.#kernel[k] = 2 * fc * sinc(2 * fc * x) * w;
    }
  }

  #hold(input: Float32Array): void {
    // Inputs no later output can reach are let go before the block is added.
    const keepFrom = Math.max(this.#first, Math.floor(this.#next * this.#step) - this.#half);
    const drop = Math.min(this.#count, keepFrom - this.#first);
    if (drop > 0) {
      this.#held.copyWithin(0, drop, this.#count);
      this.#first += drop;
      this.#count -= drop;
    }
    if (this.#count + input.length > this.#held.length) {
      const grown = new Float32Array(Math.max(this.#held.length * 2, this.#count + input.length));
      grown.set(this.#held.subarray(0, this.#count));
      this.#held = grown;
    }
    this.#held.set(input, this.#count);
    this.#count += input.length;
  }

  #emit(complete: (p: number, total: number) => boolean): Float32Array {
    const total = this.#first + this.#count;
    const h = this.#half;
    const step = this.#step;
    const held = this.#held;
    const kernel = this.#kernel;
    const first = this.#first;
    let n = this.#next;
    const estimate = Math.max(0, Math.ceil((total - first + h + 2) / step) + 2);
    const out = new Float32Array(estimate);
    let produced = 0;
    for (let p = n * step; complete(p, total) && produced < estimate; p = ++n * step) {
      const lo = Math.max(first, Math.ceil(p - h));
      const hi = Math.min(total - 1, Math.floor(p + h));
      let index = Math.round((lo - p + h) * TABLE_STEPS);
      let sum = 0;
      for (let i = lo; i <= hi; i++, index += TABLE_STEPS) sum += held[i - first]! * kernel[index]!;
      out[produced++] = sum;
    }
    this.#next = n;
    return out.subarray(0, produced);
  }

  push(input: Float32Array): Float32Array {
    this.#hold(input);
    const h = this.#half;
    return this.#emit((p, total) => p + h < total);
  }

  finish(): Float32Array {
    return this.#emit((p, total) => p <= total - 1);
  }
}

export function makeResampler(rate: number): Resampler {
  if (!(rate > 0)) throw new Error(`Can't resample from ${rate} Hz.`);
  return rate === WHISPER_RATE ? new PassThrough() : new SincResampler(rate);
}
