// Reads a file's sound in the worker: its main audio track decoded with Mediabunny, each block
// mixed to mono and resampled to 16 kHz as it arrives, so a long file never sits in memory at
// its own rate and channel count.
import { ALL_FORMATS, AudioSampleSink, BlobSource, Input } from "mediabunny";
import { CANT_DECODE, NO_SOUND } from "./engine-texts";
import { makeResampler, type Resampler } from "./resampler";

/** A growable Float32 store for the decoded file. */
class Samples {
  data: Float32Array;
  length = 0;
  constructor(capacity: number) {
    this.data = new Float32Array(capacity);
  }
  add(block: Float32Array): void {
    if (this.length + block.length > this.data.length) {
      const grown = new Float32Array(Math.max(this.data.length * 2, this.length + block.length));
      grown.set(this.data.subarray(0, this.length));
      this.data = grown;
    }
    this.data.set(block, this.length);
    this.length += block.length;
  }
}

/** The file's sound as 16 kHz mono samples; `onFraction` follows the decoding. */
export async function decodeToWhisperRate(file: Blob, onFraction: (fraction: number) => void): Promise<Float32Array> {
  const input = new Input({ source: new BlobSource(file), formats: ALL_FORMATS });
  try {
    let track;
    try {
      track = await input.getPrimaryAudioTrack();
    } catch {
      throw new Error(CANT_DECODE);
    }
    if (!track) throw new Error(NO_SOUND);
    if (!(await track.canDecode())) throw new Error(CANT_DECODE);
    const duration = await input.computeDuration().catch(() => 0);
    // Sized from the duration, so an hour's samples are never copied to grow the store.
    const out = new Samples(duration > 0 ? Math.ceil(duration * 16000) + 16000 : 16000 * 60);
    let resampler: Resampler | null = null;
    let mono = new Float32Array(0);
    let interleaved = new Float32Array(0);
    try {
      for await (const sample of new AudioSampleSink(track).samples()) {
        try {
          const frames = sample.numberOfFrames;
          const channels = sample.numberOfChannels;
          if (mono.length < frames) mono = new Float32Array(frames);
          const block = mono.subarray(0, frames);
          if (channels === 1) sample.copyTo(block, { planeIndex: 0, format: "f32-planar", frameCount: frames });
          else {
            // One interleaved copy of all channels, then their mean.
            if (interleaved.length < frames * channels) interleaved = new Float32Array(frames * channels);
            sample.copyTo(interleaved, { planeIndex: 0, format: "f32", frameCount: frames });
            for (let i = 0, at = 0; i < frames; i++) {
              let sum = 0;
              for (let c = 0; c < channels; c++) sum += interleaved[at++]!;
              block[i] = sum / channels;
            }
          }
          resampler ??= makeResampler(sample.sampleRate);
          // `add` copies, so the scratch block can be reused for the next sample.
          out.add(resampler.push(block));
          if (duration > 0) onFraction(Math.min(1, (sample.timestamp + sample.duration) / duration));
        } finally {
          sample.close();
        }
      }
    } catch (error) {
      if (error instanceof Error && (error.message === NO_SOUND || error.message === CANT_DECODE)) throw error;
      throw new Error(CANT_DECODE);
    }
    if (resampler) out.add(resampler.finish());
    // Most of the store is used: hand it over without copying it.
    return out.length > out.data.length * 0.9 ? out.data.subarray(0, out.length) : out.data.slice(0, out.length);
  } finally {
    input.dispose();
  }
}
