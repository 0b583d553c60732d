// The sound of a render, mixed 20 seconds at a time in an offline audio graph:
// each sound's stretch decoded and placed at its time with its gain curve;
// sounds at another speed come from a time-stretcher fed as they are read.
import { AudioSampleSink, type AudioSample, type InputAudioTrack } from "mediabunny";
import { GAIN_STEP, type SoundEnvelope } from "../../player/render-plan";
import { TimeStretcher } from "./stretch";

export const MIX_RATE = 48_000;
export const BLOCK = 20_000_000;

const samplesAt = (us: number, rate: number) => Math.round((us * rate) / 1_000_000);

/** The sample's sound as one array per channel. */
function planes(sample: AudioSample): Float32Array<ArrayBuffer>[] {
  return Array.from({ length: sample.numberOfChannels }, (_, c) => {
    const plane = new Float32Array(sample.numberOfFrames);
    sample.copyTo(plane, { planeIndex: c, format: "f32-planar" });
    return plane;
  });
}

/** The track's sound from `from` to `to` seconds in one buffer, each decoded part at its time; mono is copied to both sides. */
async function decodeRange(context: BaseAudioContext, track: InputAudioTrack, from: number, to: number): Promise<AudioBuffer> {
  const rate = track.sampleRate;
  const length = Math.max(1, Math.round((to - from) * rate));
  const parts: { at: number; data: Float32Array<ArrayBuffer>[] }[] = [];
  let channels = 1;
  for await (const sample of new AudioSampleSink(track).samples(from, to)) {
    try {
      parts.push({ at: Math.round((sample.timestamp - from) * rate), data: planes(sample) });
      channels = Math.max(channels, sample.numberOfChannels);
    } finally {
      sample.close();
    }
  }
  const buffer = context.createBuffer(Math.max(2, channels), length, rate);
  for (const { at, data } of parts) {
    const skip = Math.max(0, -at);
    for (let c = 0; c < buffer.numberOfChannels; c++) {
      const plane = data[Math.min(c, data.length - 1)]!.subarray(skip, Math.max(skip, length - at));
      if (plane.length) buffer.copyToChannel(plane, c, at + skip);
    }
  }
  return buffer;
}

/** A sound at another speed: the source decoded from its offset, stretched, taken exactly as needed. */
class StretchStream {
  readonly #stretcher: TimeStretcher;
  readonly #samples: AsyncGenerator<AudioSample, void, unknown>;
  readonly #start: number;
  readonly rate: number;
  #fed = 0;
  #taken = 0;
  #ended = false;

  constructor(track: InputAudioTrack, envelope: SoundEnvelope) {
    this.rate = track.sampleRate;
    this.#start = envelope.offset / 1_000_000;
    this.#stretcher = new TimeStretcher(Math.min(2, Math.max(1, track.numberOfChannels)), this.rate, envelope.speed);
    this.#samples = new AudioSampleSink(track).samples(this.#start, (envelope.offset + envelope.duration * envelope.speed) / 1_000_000 + 0.1);
  }

  /** The samples up to `upTo` samples from the envelope's start that were not taken yet. */
  async take(upTo: number): Promise<Float32Array<ArrayBuffer>[]> {
    const need = Math.max(0, upTo - this.#taken);
    while (this.#stretcher.available < need && !this.#ended) {
      const step = await this.#samples.next();
      if (step.done) {
        this.#ended = true;
        this.#stretcher.end();
        break;
      }
      const sample = step.value;
      try {
        let data = planes(sample);
        const at = Math.round((sample.timestamp - this.#start) * this.rate);
        // Gaps in the source are heard as silence; overlaps are read once.
        if (at > this.#fed) this.#stretcher.push(data.map(() => new Float32Array(at - this.#fed)));
        else if (at < this.#fed) data = data.map((plane) => plane.subarray(Math.min(plane.length, this.#fed - at)));
        if (data[0]!.length) this.#stretcher.push(data);
        this.#fed = Math.max(this.#fed, at) + data[0]!.length;
      } finally {
        sample.close();
      }
    }
    const got = this.#stretcher.take(need);
    this.#taken += need;
    if (got[0]!.length === need) return got;
    return got.map((plane) => {
      const padded = new Float32Array(need);
      padded.set(plane);
      return padded;
    });
  }

  async close(): Promise<void> {
    await this.#samples.return(undefined);
  }
}

/** The envelope's gains from `from` to `to` (timeline time): at least two values, the last repeated past the end. */
export function gainCurve(envelope: SoundEnvelope, from: number, to: number): Float32Array {
  const first = Math.round((from - envelope.at) / GAIN_STEP);
  const last = Math.max(first + 1, Math.round((to - envelope.at) / GAIN_STEP));
  const curve = new Float32Array(last - first + 1);
  for (let i = 0; i < curve.length; i++) curve[i] = envelope.gains[Math.min(first + i, envelope.gains.length - 1)] ?? 0;
  return curve;
}

/**
 * The mix of `envelopes` over [0, duration) µs, one block of 20 s after another; each block is handed
 * to `add` before the next is made.
 */
export async function mixSound(
  envelopes: readonly SoundEnvelope[],
  tracks: ReadonlyMap<string, InputAudioTrack>,
  duration: number,
  add: (block: AudioBuffer) => Promise<void>,
  signal?: AbortSignal,
): Promise<void> {
  const streams = new Map<SoundEnvelope, StretchStream>();
  try {
    for (let b0 = 0; b0 < duration; b0 += BLOCK) {
      if (signal?.aborted) throw signal.reason;
      const b1 = Math.min(duration, b0 + BLOCK);
      const context = new OfflineAudioContext(2, Math.max(1, samplesAt(b1, MIX_RATE) - samplesAt(b0, MIX_RATE)), MIX_RATE);
      for (const envelope of envelopes) {
        const track = tracks.get(envelope.asset);
        const t0 = Math.max(b0, envelope.at);
        const t1 = Math.min(b1, envelope.at + envelope.duration);
        if (!track || t1 <= t0) continue;
        let buffer: AudioBuffer;
        if (envelope.speed === 1) {
          buffer = await decodeRange(context, track, (envelope.offset + t0 - envelope.at) / 1_000_000, (envelope.offset + t1 - envelope.at) / 1_000_000);
        } else {
          let stream = streams.get(envelope);
          if (!stream) streams.set(envelope, (stream = new StretchStream(track, envelope)));
          const data = await stream.take(samplesAt(t1 - envelope.at, stream.rate));
          buffer = context.createBuffer(2, Math.max(1, data[0]!.length), stream.rate);
          for (let c = 0; c < 2; c++) if (data[0]!.length) buffer.copyToChannel(data[Math.min(c, data.length - 1)]!, c);
          if (t1 >= envelope.at + envelope.duration) {
            await stream.close();
            streams.delete(envelope);
          }
        }
        const source = new AudioBufferSourceNode(context, { buffer });
        const gain = new GainNode(context, { gain: 0 });
        const when = (t0 - b0) / 1_000_000;
        const length = (t1 - t0) / 1_000_000;
        gain.gain.setValueCurveAtTime(gainCurve(envelope, t0, t1), when, length);
        source.connect(gain).connect(context.destination);
        source.start(when, 0, length);
      }
      await add(await context.startRendering());
    }
  } finally {
    for (const stream of streams.values()) await stream.close();
  }
}
