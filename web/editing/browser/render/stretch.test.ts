// The time-stretcher: at speed 1 the sound comes back as it went in; at other
// speeds its length changes by the speed and its pitch stays.
import { describe, expect, it } from "vitest";
import { TimeStretcher } from "./stretch";

const RATE = 48_000;
const tone = (seconds: number, frequency: number) => Float32Array.from({ length: seconds * RATE }, (_, i) => 0.5 * Math.sin((2 * Math.PI * frequency * i) / RATE));

/** Everything the stretcher gives for `input`, pushed in blocks of 4,096 samples. */
function stretched(input: Float32Array, speed: number): Float32Array {
  const stretcher = new TimeStretcher(1, RATE, speed);
  const parts: Float32Array[] = [];
  for (let at = 0; at < input.length; at += 4096) {
    stretcher.push([input.subarray(at, at + 4096)]);
    parts.push(stretcher.take(stretcher.available)[0]!);
  }
  stretcher.end();
  parts.push(stretcher.take(stretcher.available)[0]!);
  const out = new Float32Array(parts.reduce((sum, p) => sum + p.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

/** Upward zero crossings per second over the middle of the sound. */
function frequencyOf(samples: Float32Array): number {
  const from = Math.floor(samples.length * 0.25);
  const to = Math.floor(samples.length * 0.75);
  let crossings = 0;
  for (let i = from + 1; i < to; i++) if (samples[i - 1]! < 0 && samples[i]! >= 0) crossings++;
  return (crossings * RATE) / (to - from);
}

describe("time-stretching", () => {
  it("gives the input back unchanged at speed 1", () => {
    const input = tone(1, 440);
    const out = stretched(input, 1);
    expect(out.length).toBeGreaterThanOrEqual(input.length);
    let worst = 0;
    for (let i = 0; i < input.length; i++) worst = Math.max(worst, Math.abs(out[i]! - input[i]!));
    expect(worst).toBeLessThan(1e-5);
  });

  it.each([0.5, 1.5, 2, 3])("at speed %d the length changes by the speed and the pitch stays", (speed) => {
    const out = stretched(tone(6, 440), speed);
    // All of it, then at most a few frames of the silence past the end.
    const expected = (6 * RATE) / speed;
    expect(out.length).toBeGreaterThanOrEqual(expected - 0.01 * RATE);
    expect(out.length).toBeLessThan(expected + 0.06 * RATE);
    expect(Math.abs(frequencyOf(out) - 440)).toBeLessThan(6);
  });

  it("refuses a speed of 0 and sound pushed after the end", () => {
    expect(() => new TimeStretcher(2, RATE, 0)).toThrow("A speed must be more than 0.");
    const stretcher = new TimeStretcher(2, RATE, 2);
    stretcher.end();
    expect(() => stretcher.push([new Float32Array(10)])).toThrow("The sound has ended.");
  });
});
