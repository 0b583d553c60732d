// The arithmetic of previews, shared by the desktop and browser makers and by
// the timeline that draws them: the cache key of a file version, the thumbnail
// sprite's plan, the dB scale of the waveform bytes, and the look-ups.

/** Microseconds in a second: preview times are kept in microseconds. */
export const US = 1_000_000;
export const TILE_COLUMNS = 16;
export const TILE_HEIGHT = 72;
/** Waveform bytes per second: one per 10 ms window. */
export const PEAKS_PER_SECOND = 100;

export interface ThumbPlan {
  /** Microseconds between tiles. */
  interval: number;
  count: number;
  columns: number;
  rows: number;
}

/** What `thumbs.json` holds: the plan with `count` the tiles actually made (0 = none). */
export type ThumbRecord = ThumbPlan;

/** A loaded sprite: the record, the image and the size of one tile. */
export interface ThumbSprite extends ThumbRecord {
  image: CanvasImageSource & { width: number; height: number };
  tileWidth: number;
  tileHeight: number;
}

/** The sprite plan for a file `duration` microseconds long: at most 300 tiles, at least 0.25 s apart. */
export function thumbnailPlan(duration: number): ThumbPlan {
  const d = Math.max(duration, US);
  const interval = Math.max(250_000, Math.ceil(d / 300 / 1000) * 1000);
  const count = Math.ceil(d / interval) + 1;
  return { interval, count, columns: TILE_COLUMNS, rows: Math.ceil(count / TILE_COLUMNS) };
}

/** Where tile `i`'s frame is taken, in microseconds. */
export const tileTime = (plan: Pick<ThumbPlan, "interval">, i: number): number => plan.interval / 2 + i * plan.interval;

/** The 53-bit string hash the cache keys use, seed 0. */
export function cyrb53(text: string): number {
  let h1 = 0xdeadbeef;
  let h2 = 0x41c6ce57;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    h1 = Math.imul(h1 ^ c, 2654435761);
    h2 = Math.imul(h2 ^ c, 1597334677);
  }
  h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507) ^ Math.imul(h2 ^ (h2 >>> 13), 3266489909);
  h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507) ^ Math.imul(h1 ^ (h1 >>> 13), 3266489909);
  return 4294967296 * (h2 & 0x1fffff) + (h1 >>> 0);
}

/**
 * The cache key of one version of a file: its size and modification time, so
 * a file changed in any way gets new previews. Without a time the library path stands in.
 */
export function previewKey(size: number, modifiedMs: number | null | undefined, path: string): string {
  const text = typeof modifiedMs === "number" && Number.isFinite(modifiedMs) ? `${size}:${modifiedMs}` : `${size}:${path}`;
  return `v1-${cyrb53(text).toString(16)}`;
}

/** A window's peak as a 16-bit magnitude mapped onto 60 dB: 0 silent, 255 full scale. */
export function peakByte(magnitude: number): number {
  if (!(magnitude > 0)) return 0;
  const value = Math.round((1 + (20 * Math.log10(magnitude / 32768)) / 60) * 255);
  return Math.min(255, Math.max(0, value));
}

/**
 * Builds waveform bytes from little-endian 16-bit mono PCM arriving in blocks
 * of any length (a sample split across two blocks is carried over).
 */
export class PcmPeaks {
  readonly #window: number;
  readonly #out: number[] = [];
  #carry: number | undefined;
  #peak = 0;
  #filled = 0;

  constructor(sampleRate = 8000) {
    this.#window = Math.max(1, Math.round(sampleRate / PEAKS_PER_SECOND));
  }

  push(bytes: Uint8Array): void {
    let i = 0;
    if (this.#carry !== undefined && bytes.length > 0) {
      this.#sample(this.#carry | (bytes[0]! << 8));
      this.#carry = undefined;
      i = 1;
    }
    for (; i + 1 < bytes.length; i += 2) this.#sample(bytes[i]! | (bytes[i + 1]! << 8));
    if (i < bytes.length) this.#carry = bytes[i]!;
  }

  #sample(raw: number): void {
    const value = raw >= 0x8000 ? raw - 0x10000 : raw;
    const magnitude = Math.abs(value);
    if (magnitude > this.#peak) this.#peak = magnitude;
    if (++this.#filled === this.#window) this.#flush();
  }

  #flush(): void {
    this.#out.push(peakByte(this.#peak));
    this.#peak = 0;
    this.#filled = 0;
  }

  /** The bytes, a last partial window included. */
  finish(): Uint8Array {
    if (this.#filled > 0) this.#flush();
    return Uint8Array.from(this.#out);
  }
}

/**
 * Builds waveform bytes from decoded float channels placed at their timestamps:
 * each 10 ms window keeps the largest magnitude over every channel.
 */
export class FloatPeaks {
  readonly #peaks: number[] = [];

  add(samples: Float32Array, timestampSecs: number, sampleRate: number): void {
    const window = sampleRate / PEAKS_PER_SECOND;
    const first = timestampSecs * sampleRate;
    for (let i = 0; i < samples.length; i++) {
      const index = Math.floor((first + i) / window);
      if (index < 0) continue;
      const magnitude = Math.abs(samples[i]!);
      if (!(magnitude <= (this.#peaks[index] ?? 0))) this.#peaks[index] = magnitude;
    }
  }

  finish(): Uint8Array {
    const out = new Uint8Array(this.#peaks.length);
    for (let i = 0; i < this.#peaks.length; i++) out[i] = peakByte(Math.min(32768, (this.#peaks[i] ?? 0) * 32768));
    return out;
  }
}

/** The waveform level at a fractional index, linear between neighbours, 0..1. */
export function peakAt(peaks: Uint8Array, index: number): number {
  if (!(index >= 0) || index >= peaks.length) return 0;
  const low = Math.floor(index);
  const part = index - low;
  const next = peaks[low + 1] ?? peaks[low]!;
  return (peaks[low]! * (1 - part) + next * part) / 255;
}

/** The loudest level between two times in microseconds, 0..1. */
export function loudestBetween(peaks: Uint8Array, from: number, to: number): number {
  const first = Math.max(0, Math.floor((from * PEAKS_PER_SECOND) / US));
  const last = Math.max(first + 1, Math.ceil((to * PEAKS_PER_SECOND) / US));
  let loudest = 0;
  for (let i = first; i < last && i < peaks.length; i++) loudest = Math.max(loudest, peaks[i]!);
  return loudest / 255;
}

/** The tile showing time `t` (µs), with its place in the sprite. */
export function tileFor(record: Pick<ThumbRecord, "interval" | "count" | "columns">, t: number): { index: number; column: number; row: number } {
  const index = Math.min(Math.max(0, record.count - 1), Math.max(0, Math.floor(t / record.interval)));
  const columns = record.columns || TILE_COLUMNS;
  return { index, column: index % columns, row: Math.floor(index / columns) };
}

export interface ClipTile {
  /** Pixels from the clip's left edge. */
  x: number;
  /** The source time the tile shows, in seconds. */
  time: number;
}

/**
 * The tiles along a clip `width` pixels wide at `scale` pixels a second: one every
 * tile width from the first visible pixel, each showing the source time under its middle.
 */
export function tilesAlong(options: { width: number; tileWidth: number; scale: number; sourceIn: number; sourceEnd: number; visibleFrom?: number }): ClipTile[] {
  const { width, tileWidth, scale, sourceIn, sourceEnd } = options;
  if (!(tileWidth > 0) || !(scale > 0) || !(width > 0)) return [];
  const start = Math.max(0, Math.floor((options.visibleFrom ?? 0) / tileWidth) * tileWidth);
  const last = Math.max(sourceIn, sourceEnd - 1 / US);
  const tiles: ClipTile[] = [];
  for (let x = start; x < width; x += tileWidth) tiles.push({ x, time: Math.min(last, sourceIn + (x + tileWidth / 2) / scale) });
  return tiles;
}
