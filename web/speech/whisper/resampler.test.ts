import { describe, expect, it } from "vitest";
import { makeResampler } from "./resampler";

function sine(rate: number, frequency: number, seconds: number, amplitude = 0.5): Float32Array {
  const out = new Float32Array(Math.round(rate * seconds));
  for (let i = 0; i < out.length; i++) out[i] = amplitude * Math.sin((2 * Math.PI * frequency * i) / rate);
  return out;
}

function run(rate: number, input: Float32Array, block: number): Float32Array {
  const resampler = makeResampler(rate);
  const parts: Float32Array[] = [];
  for (let at = 0; at < input.length; at += block) parts.push(resampler.push(input.slice(at, at + block)));
  parts.push(resampler.finish());
  const out = new Float32Array(parts.reduce((sum, part) => sum + part.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

/** The sine's level and its frequency (from zero crossings) over the middle of a signal. */
function measure(signal: Float32Array, rate: number): { rms: number; frequency: number } {
  const from = Math.floor(signal.length * 0.2);
  const to = Math.floor(signal.length * 0.8);
  let sum = 0;
  let crossings = 0;
  for (let i = from; i < to; i++) {
    sum += signal[i]! * signal[i]!;
    if (i > from && signal[i - 1]! < 0 && signal[i]! >= 0) crossings++;
  }
  return { rms: Math.sqrt(sum / (to - from)), frequency: (crossings * rate) / (to - from) };
}

describe("the worker's resampler", () => {
  it("passes 16 kHz sound through untouched", () => {
    const input = sine(16000, 440, 0.5);
    expect(run(16000, input, 1600)).toEqual(input);
  });

  it.each([
    [44100, 440],
    [48000, 440],
    [48000, 3000],
    [22050, 1000],
  ])("turns %i Hz into 16 kHz keeping a %i Hz sine's frequency and level", (rate, frequency) => {
    const out = run(rate, sine(rate, frequency, 1), Math.round(rate / 10));
    expect(Math.abs(out.length - 16000)).toBeLessThanOrEqual(1);
    const heard = measure(out, 16000);
    expect(heard.frequency).toBeCloseTo(frequency, -1);
    expect(heard.rms).toBeCloseTo(0.5 / Math.SQRT2, 2);
  });

  it("removes what 16 kHz cannot hold instead of folding it back", () => {
    const out = run(48000, sine(48000, 11000, 1), 4800);
    expect(measure(out, 16000).rms).toBeLessThan(0.01);
  });

  it("gives the same output for any block size, and finish delivers the tail", () => {
    const input = sine(44100, 523, 0.3);
    for (let i = 0; i < input.length; i += 97) input[i] = -input[i]!; // not a pure tone
    const whole = run(44100, input, input.length);
    for (const block of [1, 7, 441, 4410]) {
      const pieces = run(44100, input, block);
      expect(pieces.length).toBe(whole.length);
      for (let i = 0; i < whole.length; i++) expect(Math.abs(pieces[i]! - whole[i]!)).toBeLessThan(1e-6);
    }
    const early = makeResampler(44100);
    const pushed = early.push(input).length;
    expect(pushed + early.finish().length).toBe(whole.length);
    expect(whole.length).toBe(Math.floor(((input.length - 1) * 16000) / 44100) + 1);
  });
});
