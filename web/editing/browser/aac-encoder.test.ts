// The AAC wrapper against a scripted stand-in encoder (no engine here encodes
// AAC): a priming of 1,024 samples is measured and every packet is moved back
// by it on whole samples; a missing description is written from the configuration.
import { describe, expect, it } from "vitest";
import { AacEncoder, audioSpecificConfig, primingDelay, readyAacEncoding, shiftedTiming, usableDescription, type AacCodecs } from "./aac-encoder";

const PACKET = 1024;

/** Stand-ins for WebCodecs: the "encoder" delays the sound by `priming` samples and packs raw floats. */
function scripted(priming: number, accepts: (config: AudioEncoderConfig) => boolean = () => true): AacCodecs {
  class StandInData {
    constructor(readonly init: { numberOfFrames: number; numberOfChannels: number; sampleRate: number; data: Float32Array; timestamp: number }) {}
    get numberOfFrames() {
      return this.init.numberOfFrames;
    }
    copyTo(target: Float32Array, options: { planeIndex: number }) {
      target.set(this.init.data.subarray(options.planeIndex * this.numberOfFrames, (options.planeIndex + 1) * this.numberOfFrames));
    }
    close() {}
  }
  class StandInEncoder {
    static async isConfigSupported(config: AudioEncoderConfig) {
      return { supported: accepts(config), config };
    }
    state = "unconfigured";
    encodeQueueSize = 0;
    #config!: AudioEncoderConfig;
    #pending: number[] = [];
    #sent = 0;
    constructor(readonly init: { output: (chunk: unknown, meta?: unknown) => void; error: (e: unknown) => void }) {}
    configure(config: AudioEncoderConfig) {
      this.#config = config;
      this.#pending = new Array<number>(priming).fill(0);
      this.state = "configured";
    }
    encode(data: StandInData) {
      const channel = new Float32Array(data.numberOfFrames);
      data.copyTo(channel, { planeIndex: 0 });
      this.#pending.push(...channel);
      this.#drain(false);
    }
    async flush() {
      this.#drain(true);
    }
    #drain(all: boolean) {
      while (this.#pending.length >= PACKET || (all && this.#pending.length > 0)) {
        const frames = Float32Array.from(this.#pending.splice(0, PACKET));
        const rate = this.#config.sampleRate;
        // No usable description: its first byte's object type is 0.
        this.init.output(
          { type: "key", timestamp: Math.round((this.#sent / rate) * 1e6), duration: Math.round((frames.length / rate) * 1e6), byteLength: frames.byteLength, frames },
          { decoderConfig: { codec: "mp4a.40.2", sampleRate: rate, numberOfChannels: 1, description: new Uint8Array([0x00, 0x00]) } },
        );
        this.#sent += frames.length;
      }
    }
    close() {
      this.state = "closed";
    }
  }
  class StandInDecoder {
    state = "unconfigured";
    configured: AudioDecoderConfig | undefined;
    constructor(readonly init: { output: (data: unknown) => void; error: (e: unknown) => void }) {}
    configure(config: AudioDecoderConfig) {
      decoderConfigs.push(config);
      this.state = "configured";
    }
    decode(chunk: { frames: Float32Array }) {
      this.init.output(new StandInData({ numberOfFrames: chunk.frames.length, numberOfChannels: 1, sampleRate: 48_000, data: chunk.frames, timestamp: 0 }));
    }
    async flush() {}
    close() {
      this.state = "closed";
    }
  }
  return { AudioEncoder: StandInEncoder, AudioDecoder: StandInDecoder, AudioData: StandInData } as unknown as AacCodecs;
}
const decoderConfigs: AudioDecoderConfig[] = [];

describe("the AAC wrapper", () => {
  it("measures the priming of the encoder and moves packets back by it, on whole samples", async () => {
    const delay = await primingDelay({ codec: "mp4a.40.2", sampleRate: 48_000, numberOfChannels: 1 }, scripted(1024));
    expect(delay).toBe(1024);
    // The stand-in's description was unusable: the decoder got one written from the configuration.
    expect([...new Uint8Array(decoderConfigs.at(-1)!.description as Uint8Array)]).toEqual([0x11, 0x88]);
    // The first packet (at 0) moves to −1,024 samples; times off the sample grid are rounded onto it.
    expect(shiftedTiming(0, 1024 / 48_000, delay, 48_000)).toEqual({ timestamp: -1024 / 48_000, duration: 1024 / 48_000 });
    expect(shiftedTiming(0.021334, 0.0213334, delay, 48_000)).toEqual({ timestamp: 0, duration: 1024 / 48_000 });
    // An encoder without priming, or one whose answer is implausible, is taken as it is.
    expect(await primingDelay({ codec: "mp4a.40.2", sampleRate: 44_100, numberOfChannels: 1 }, scripted(0))).toBe(0);
    expect(await primingDelay({ codec: "mp4a.40.2", sampleRate: 44_100, numberOfChannels: 2 }, scripted(20_000))).toBe(0);
  });

  it.each([
    ["mp4a.40.2", 48_000, 2, [0x11, 0x90]],
    ["mp4a.40.2", 44_100, 1, [0x12, 0x08]],
    ["mp4a.40.5", 24_000, 2, [0x2b, 0x10]],
    ["mp4a.40.2", 7_350, 1, [0x16, 0x08]],
    ["mp4a", 48_000, 1, [0x11, 0x88]],
  ] as const)("writes the AudioSpecificConfig of %s at %i Hz, %i channels", (codec, rate, channels, bytes) => {
    expect([...audioSpecificConfig(codec, rate, channels)!]).toEqual(bytes);
  });

  it("leaves a rate outside the table alone and tells usable descriptions from empty ones", () => {
    expect(audioSpecificConfig("mp4a.40.2", 50_000, 2)).toBeUndefined();
    expect(usableDescription(undefined)).toBe(false);
    expect(usableDescription(new Uint8Array([0x07, 0xff]))).toBe(false);
    expect(usableDescription(new Uint8Array([0x11, 0x90]).buffer)).toBe(true);
  });

  it("registers only for the pairs the encoder accepts", async () => {
    await readyAacEncoding(scripted(1024, (config) => config.sampleRate === 48_000 && config.numberOfChannels === 2));
    expect(AacEncoder.supports("aac", { codec: "mp4a.40.2", sampleRate: 48_000, numberOfChannels: 2 })).toBe(true);
    expect(AacEncoder.supports("aac", { codec: "mp4a.40.2", sampleRate: 44_100, numberOfChannels: 2 })).toBe(false);
    expect(AacEncoder.supports("opus", { codec: "opus", sampleRate: 48_000, numberOfChannels: 2 })).toBe(false);
  });
});
