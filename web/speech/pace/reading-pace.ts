// The position the prompter shows between recogniser results. Heard
// positions arrive late and in bursts; in between, the highlight moves on at
// the reader's measured pace, never past a pause the reader has not reached,
// and falls back to the last heard word when the reader goes quiet.

import { defaultPaceOptions, type ReadingPaceOptions } from "../../base/pace-defaults";
import { PAUSE_WEIGHT } from "./word-weights";

export { defaultPaceOptions, type ReadingPaceOptions };

const JUMP_WORDS = 8;
const HISTORY_MS = 5000;
const GAP_MS = 1500;
const MIN_SPAN_MS = 800;
const MIN_SPAN_WORDS = 3;
const WORD_PER_MINUTE = 1 / 60_000; // weight units per ms
const MIN_RATE = 80 * WORD_PER_MINUTE;
const MAX_RATE = 260 * WORD_PER_MINUTE;

interface Mark {
  position: number;
  time: number;
}

export class ReadingPace {
  options: ReadingPaceOptions;
  private lastHeard = -1;
  private lastTime = 0;
  private shown = -1;
  private history: Mark[] = [];
  /** Weight units per millisecond; 0 while unknown. */
  private rate = 0;
  private isPaused = true;

  constructor(
    readonly weights: readonly number[],
    options: Partial<ReadingPaceOptions> = {},
  ) {
    this.options = { ...defaultPaceOptions, ...options };
  }

  private weight(i: number): number {
    return this.weights[i] ?? 1;
  }

  /** A new heard position; `jump` when it was set by hand. */
  heard(position: number, time: number, jump = false): void {
    const isJump = jump || position < this.lastHeard || position > this.lastHeard + JUMP_WORDS;
    const newest = this.history[this.history.length - 1];
    if (isJump || (newest && time - newest.time > GAP_MS)) this.history = [];
    this.lastHeard = position;
    this.lastTime = time;
    this.shown = isJump ? position : Math.max(this.shown, position);
    this.isPaused = jump;
    if (jump) return;
    this.history.push({ position, time });
    while (this.history.length && time - this.history[0]!.time > HISTORY_MS) this.history.shift();
    this.measure();
  }

  /** The speaker paused (a final result arrived): hold still until the next heard word. */
  paused(): void {
    this.isPaused = true;
  }

  private measure(): void {
    const oldest = this.history[0];
    const newest = this.history[this.history.length - 1];
    if (!oldest || !newest) return;
    const elapsed = newest.time - oldest.time;
    if (elapsed < MIN_SPAN_MS || newest.position - oldest.position < MIN_SPAN_WORDS) return;
    let sum = 0;
    for (let i = oldest.position; i < newest.position; i++) sum += this.weight(i);
    const rate = sum / elapsed;
    this.rate = rate < MIN_RATE ? 0 : Math.min(rate, MAX_RATE);
  }

  /** The furthest the highlight may go: the lead, stopped at the first pause word on the way. */
  private limit(): number {
    const last = this.weights.length - 1;
    const limit = Math.min(this.lastHeard + this.options.lead, last);
    for (let i = Math.max(0, this.lastHeard); i < limit; i++) if (this.weight(i) >= PAUSE_WEIGHT) return i;
    return limit;
  }

  private predicted(time: number): number {
    if (this.isPaused || this.rate === 0 || this.lastHeard < 0) return this.lastHeard;
    const { coastMs, headStartMs } = this.options;
    const budget = this.rate * (Math.min(time - this.lastTime, coastMs) + headStartMs) + 1e-9;
    const limit = this.limit();
    let position = this.lastHeard;
    let sum = 0;
    while (position < limit) {
      sum += this.weight(position);
      if (sum > budget) break;
      position++;
    }
    return position;
  }

  private settled(time: number): boolean {
    const { settleMs } = this.options;
    return settleMs > 0 && time - this.lastTime >= settleMs;
  }

  /** The position to show at `time` (ms). */
  at(time: number): number {
    if (this.settled(time)) this.shown = this.lastHeard;
    else this.shown = Math.max(this.shown, this.predicted(time));
    return this.shown;
  }

  /** Milliseconds until the shown position may change, or null when only news can change it. */
  nextChange(time: number): number | null {
    const shown = this.at(time);
    if (this.settled(time)) return null;
    const { settleMs, headStartMs, coastMs } = this.options;
    const candidates: number[] = [];
    if (shown > this.lastHeard && settleMs > 0) candidates.push(this.lastTime + settleMs);
    if (!this.isPaused && this.rate > 0 && shown < this.limit()) {
      let sum = 0;
      for (let i = this.lastHeard; i <= shown; i++) sum += this.weight(i);
      const offset = sum / this.rate - headStartMs;
      if (offset <= coastMs) candidates.push(this.lastTime + offset);
    }
    if (!candidates.length) return null;
    return Math.max(0, Math.min(...candidates) - time);
  }
}
