// Cuts the running microphone sound (16 kHz mono) into utterances by its energy and turns each
// into partial texts while it grows and one final text when it ends or is cut at 6 seconds.
// The program's own whisper engine follows the same rules; both are checked against one table
// of cases (segmenter-cases.json), so the two cannot drift apart.

/** Turns 16 kHz samples into text: whisper in the worker, a script in the tests. */
export type TextSource = (samples: Float32Array) => Promise<string>;

export type SegmenterEvent = { type: "partial"; text: string } | { type: "final"; text: string };
export type SegmenterEmit = (event: SegmenterEvent) => void;

const FRAME = 1600; // 100 ms
const PRE_ROLL = 8000; // 0.5 s kept while nobody speaks
const MIN_UTTERANCE = 8000;
const QUIET_SPAN = 11200; // 0.7 s: seven quiet frames end an utterance
const LONG_UTTERANCE = 96000; // 6 s
const CUT_SEARCH = 24000;
const CUT_WINDOW = 800;
const CUT_STEP = 400;
const FLUSH_MINIMUM = 4000;
// The noise floor is kept in single precision, as the program's engine keeps it.
const F995 = Math.fround(0.995);
const F005 = Math.fround(0.005);

function rms(samples: Float32Array, start: number, end: number): number {
  if (end <= start) return 0;
  let sum = 0;
  for (let i = start; i < end; i++) sum += samples[i]! * samples[i]!;
  return Math.fround(Math.sqrt(sum / (end - start)));
}

/** A growable sample store: appends without reallocating on every block. */
class SampleBuffer {
  #data = new Float32Array(32000);
  length = 0;

  append(samples: Float32Array): void {
    if (this.length + samples.length > this.#data.length) {
      const grown = new Float32Array(Math.max(this.#data.length * 2, this.length + samples.length));
      grown.set(this.#data.subarray(0, this.length));
      this.#data = grown;
    }
    this.#data.set(samples, this.length);
    this.length += samples.length;
  }

  /** Keeps the samples from `start` on. */
  dropBefore(start: number): void {
    this.#data.copyWithin(0, start, this.length);
    this.length -= start;
  }

  view(end = this.length): Float32Array {
    return this.#data.subarray(0, end);
  }

  clear(): void {
    this.length = 0;
  }
}

export class Segmenter {
  #buffer = new SampleBuffer();
  #floor = Math.fround(0.005);
  #speech = false;
  #last = "";

  #threshold(): number {
    return Math.max(Math.fround(2 * this.#floor), Math.fround(0.002));
  }

  #quietEnd(): boolean {
    const length = this.#buffer.length;
    if (length <= QUIET_SPAN) return false;
    const limit = this.#threshold();
    const samples = this.#buffer.view();
    for (let i = 0; i < 7; i++) {
      const end = length - i * FRAME;
      if (rms(samples, end - FRAME, end) > limit) return false;
    }
    return true;
  }

  /** Takes new samples; may transcribe the current utterance and emit. Fails only with the source's error. */
  async tick(samples: Float32Array, source: TextSource, emit: SegmenterEmit): Promise<void> {
    for (let at = 0; at < samples.length; at += FRAME) {
      const m = rms(samples, at, Math.min(at + FRAME, samples.length));
      if (m < this.#floor) this.#floor = Math.max(m, Math.fround(0.0001));
      else this.#floor = Math.fround(Math.fround(F995 * this.#floor) + Math.fround(F005 * m));
      if (m > this.#threshold()) this.#speech = true;
    }
    this.#buffer.append(samples);
    if (!this.#speech) {
      if (this.#buffer.length > PRE_ROLL) this.#buffer.dropBefore(this.#buffer.length - PRE_ROLL);
      return;
    }
    if (this.#buffer.length < MIN_UTTERANCE) return;
    const quiet = this.#quietEnd();
    if (!quiet && this.#buffer.length > LONG_UTTERANCE) return this.#cut(source, emit);
    const text = await source(this.#buffer.view().slice());
    if (text && text !== this.#last) {
      this.#last = text;
      emit({ type: "partial", text });
    }
    if (quiet) this.#finalise(emit);
  }

  /** The cut falls in the quietest 50 ms of the last 1.5 s; the rest goes on as the same utterance. */
  async #cut(source: TextSource, emit: SegmenterEmit): Promise<void> {
    const length = this.#buffer.length;
    const samples = this.#buffer.view();
    let point = length;
    let lowest = 0;
    let found = false;
    for (let start = Math.max(0, length - CUT_SEARCH); start < length - CUT_WINDOW; start += CUT_STEP) {
      const m = rms(samples, start, start + CUT_WINDOW);
      if (!found || m < lowest) {
        found = true;
        lowest = m;
        point = start + CUT_STEP;
      }
    }
    const text = await source(samples.slice(0, point));
    if (text) emit({ type: "final", text });
    this.#buffer.dropBefore(point);
    this.#last = "";
  }

  #finalise(emit: SegmenterEmit): void {
    if (this.#last) emit({ type: "final", text: this.#last });
    this.#last = "";
    this.#buffer.clear();
    this.#speech = false;
  }

  /** Ends the current utterance (at a stop): what was said so far becomes final. */
  async flush(source: TextSource, emit: SegmenterEmit): Promise<void> {
    if (this.#speech && this.#buffer.length > FLUSH_MINIMUM) {
      const text = await source(this.#buffer.view().slice());
      if (text) this.#last = text;
    }
    this.#finalise(emit);
  }
}

/** Removes bracketed parts ("[Music]", "(laughs)"); a closing bracket with none open is kept. */
export function stripBrackets(text: string): string {
  let out = "";
  let depth = 0;
  for (const c of text) {
    if (c === "[" || c === "(") depth++;
    else if ((c === "]" || c === ")") && depth > 0) depth--;
    else if (depth === 0) out += c;
  }
  return out;
}

const words = (text: string): string[] => text.split(/\s+/).filter(Boolean);

/** What two words are compared by: their letters and digits, lower-cased. */
const comparable = (word: string): string => word.replace(/[^\p{L}\p{N}]/gu, "").toLowerCase();

/** Cuts the text where whisper starts running away: five words said again, or a phrase of up to four words three times in a row. */
export function dropRepeats(text: string): string {
  const written = words(text);
  const w = written.length;
  if (w < 2) return written.join(" ");
  const key = written.map(comparable);
  const same = (a: number, b: number, n: number): boolean => {
    for (let k = 0; k < n; k++) if (key[a + k] !== key[b + k]) return false;
    return true;
  };
  for (let i = 1; i < w; i++) {
    if (i + 5 <= w) {
      for (let s = 0; s <= Math.max(0, i - 5); s++) if (same(s, i, 5)) return written.slice(0, i).join(" ");
    }
    for (let r = 1; r <= 4; r++) {
      if (i >= r && i + 2 * r <= w && same(i - r, i, r) && same(i, i + r, r)) return written.slice(0, i).join(" ");
    }
  }
  return written.join(" ");
}

/** Whisper's text as the pages want it: no bracketed parts, single blanks, no runaway repetitions. */
export function cleanText(text: string): string {
  return dropRepeats(stripBrackets(text));
}
