// The previews' arithmetic: the sprite plan, the cache key, the dB scale of
// waveform bytes (across PCM blocks split anywhere), and the timeline's look-ups.
import { describe, expect, it } from "vitest";
import { cyrb53, loudestBetween, PcmPeaks, peakAt, peakByte, previewKey, thumbnailPlan, tileFor, tilesAlong, US } from "./preview-plan";

describe("the thumbnail plan", () => {
  it.each([
    [10, 250_000, 41, 3],
    [600, 2_000_000, 301, 19],
    [0.4, 250_000, 5, 1],
    [3600, 12_000_000, 301, 19],
    [100.0005, 334_000, 301, 19],
  ])("plans a %s s file: interval %i µs, %i tiles in %i rows", (seconds, interval, count, rows) => {
    expect(thumbnailPlan(seconds * US)).toEqual({ interval, count, columns: 16, rows });
  });
});

describe("the cache key", () => {
  it("is the hash of size and time in lower-case hex, and follows every change of either", () => {
    const key = previewKey(1000, 1_700_000_000_000, "Recordings/a.mp4");
    expect(key).toMatch(/^v1-[0-9a-f]+$/);
    expect(key).toBe(`v1-${cyrb53("1000:1700000000000").toString(16)}`);
    expect(previewKey(1000, 1_700_000_000_001, "Recordings/a.mp4")).not.toBe(key);
    expect(previewKey(1001, 1_700_000_000_000, "Recordings/a.mp4")).not.toBe(key);
    // Without a time the path stands in.
    expect(previewKey(1000, null, "Recordings/a.mp4")).toBe(`v1-${cyrb53("1000:Recordings/a.mp4").toString(16)}`);
  });

  it("hashes to 53 bits, differently for near texts", () => {
    const values = ["", "a", "b", "ab", "ba", "1000:1", "1000:2"].map(cyrb53);
    expect(new Set(values).size).toBe(values.length);
    for (const value of values) expect(Number.isSafeInteger(value) && value >= 0).toBe(true);
  });
});

describe("waveform bytes", () => {
  it.each([
    [0, 0],
    [32767, 255],
    [32768, 255],
    [32768 / 1000, 0], // −60 dB
    [32768 / 10_000, 0],
    [32768 / Math.sqrt(1000), 128], // −30 dB
  ])("maps a peak of %f to %i", (peak, byte) => {
    expect(peakByte(peak)).toBe(byte);
  });

  it("takes the largest magnitude of every 80 samples, a sample split across blocks and a last partial window included", () => {
    const samples = new Int16Array(200);
    samples[10] = -32768;
    samples[100] = 1040; // just above −30 dB
    samples[199] = 32767;
    const bytes = new Uint8Array(samples.buffer);
    const whole = new PcmPeaks(8000);
    whole.push(bytes);
    const split = new PcmPeaks(8000);
    // Odd block sizes split samples between pushes.
    for (let at = 0; at < bytes.length; at += 7) split.push(bytes.subarray(at, at + 7));
    expect([...whole.finish()]).toEqual([255, 128, 255]);
    expect([...split.finish()]).toEqual([255, 128, 255]);
  });
});

describe("the look-ups", () => {
  const peaks = Uint8Array.from([0, 255, 51, 102]);

  it("reads the level between neighbours and the loudest between two times", () => {
    expect(peakAt(peaks, 0.5)).toBeCloseTo(0.5);
    expect(peakAt(peaks, 3)).toBeCloseTo(0.4);
    expect(peakAt(peaks, 4)).toBe(0);
    expect(loudestBetween(peaks, 20_000, 21_000)).toBeCloseTo(0.2);
    expect(loudestBetween(peaks, 15_000, 25_000)).toBe(1);
    // A zero-length span still reads one window.
    expect(loudestBetween(peaks, 30_000, 30_000)).toBeCloseTo(0.4);
  });

  it("finds a time's tile, clamped to the tiles made, and lays tiles along a clip", () => {
    const record = { interval: 250_000, count: 41, columns: 16 };
    expect(tileFor(record, 0)).toEqual({ index: 0, column: 0, row: 0 });
    expect(tileFor(record, 4_300_000)).toEqual({ index: 17, column: 1, row: 1 });
    expect(tileFor(record, 99 * US)).toEqual({ index: 40, column: 8, row: 2 });
    expect(tileFor(record, -5)).toEqual({ index: 0, column: 0, row: 0 });
    // 100 px a second, 128 px tiles, visible from 300 px: tiles start at 256.
    const tiles = tilesAlong({ width: 700, tileWidth: 128, scale: 100, sourceIn: 2, sourceEnd: 8, visibleFrom: 300 });
    expect(tiles.map((tile) => tile.x)).toEqual([256, 384, 512, 640]);
    expect(tiles[0]!.time).toBeCloseTo(2 + 3.2);
    // The last tile's middle falls past the clip: it shows the clip's last instant.
    expect(tiles.at(-1)!.time).toBeCloseTo(8 - 1 / US);
  });
});
