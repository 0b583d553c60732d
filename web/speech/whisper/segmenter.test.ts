import { describe, expect, it } from "vitest";
import cases from "./segmenter-cases.json";
import { cleanText, Segmenter, type SegmenterEvent } from "./segmenter";

// The same table drives the program's own engine's tests, so both engines cut and clean alike.

function sound(pieces: number[][]): Float32Array {
  const parts = pieces.map(([seconds, amplitude]) => {
    const part = new Float32Array(Math.round(seconds! * 16000));
    for (let i = 0; i < part.length; i++) part[i] = amplitude! * Math.sin((2 * Math.PI * 220 * i) / 16000);
    return part;
  });
  const whole = new Float32Array(parts.reduce((sum, part) => sum + part.length, 0));
  let at = 0;
  for (const part of parts) {
    whole.set(part, at);
    at += part.length;
  }
  return whole;
}

describe("the live segmenter", () => {
  it.each(cases.segmenter)("$name", async (c) => {
    const samples = sound(c.sound);
    const segmenter = new Segmenter();
    const events: [string, string][] = [];
    let calls = 0;
    const source = async (utterance: Float32Array) => {
      calls++;
      return c.source === "constant" ? "same words" : `heard ${Math.floor(utterance.length / 1600)}`;
    };
    const emit = (event: SegmenterEvent) => events.push([event.type, event.text]);
    for (let at = 0; at < samples.length; at += 1600) await segmenter.tick(samples.subarray(at, at + 1600), source, emit);
    if (c.stop) await segmenter.flush(source, emit);
    expect(events).toEqual(c.events);
    expect(calls).toBe(c.calls);
  });

  it("fails a tick with the text source's error and keeps its utterance for the next pass", async () => {
    const segmenter = new Segmenter();
    const loud = sound([[1, 0.3]]);
    let fail = true;
    const source = async (utterance: Float32Array) => {
      if (fail) throw new Error("Whisper failed: out of memory");
      return `heard ${utterance.length / 1600}`;
    };
    const events: SegmenterEvent[] = [];
    await expect(segmenter.tick(loud, source, (e) => events.push(e))).rejects.toThrow("Whisper failed: out of memory");
    fail = false;
    await segmenter.flush(source, (e) => events.push(e));
    expect(events).toEqual([{ type: "final", text: "heard 10" }]);
  });
});

describe("whisper's text", () => {
  it.each(cases.text)("%j becomes %j", (input, output) => {
    expect(cleanText(input!)).toBe(output);
  });
});
