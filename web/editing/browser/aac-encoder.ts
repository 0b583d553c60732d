// AAC through the webview's own audio encoder, for the rates and channel
// counts it accepts. The encoder's priming delay is measured once per codec,
// rate and channel count (an impulse encoded and decoded again), and every
// packet is moved back by it, so sound stays on the picture's clock. A missing
// decoder description is written from the configuration.
import { CustomAudioEncoder, EncodedPacket, registerEncoder, type AudioCodec, type AudioSample } from "mediabunny";
import { t } from "../../i18n/index";

const RATES = [96_000, 88_200, 64_000, 48_000, 44_100, 32_000, 24_000, 22_050, 16_000, 12_000, 11_025, 8_000, 7_350];
const MAX_QUEUED = 8;

/** The two-byte AudioSpecificConfig for the codec text, rate and channels; none for a rate outside the table. */
export function audioSpecificConfig(codec: string, sampleRate: number, channels: number): Uint8Array | undefined {
  const index = RATES.indexOf(sampleRate);
  if (index < 0) return undefined;
  const objectType = Number(/\.(\d+)$/.exec(codec)?.[1] ?? 2) || 2;
  return Uint8Array.of(((objectType << 3) | (index >> 1)) & 0xff, (((index & 1) << 7) | (channels << 3)) & 0xff);
}

/** A description the muxer can use: present, with an object type in its first five bits. */
export function usableDescription(description: AllowSharedBufferSource | undefined): boolean {
  if (!description) return false;
  const bytes = ArrayBuffer.isView(description) ? new Uint8Array(description.buffer, description.byteOffset, description.byteLength) : new Uint8Array(description);
  return bytes.length > 0 && bytes[0]! >> 3 !== 0;
}

/** A packet's time and length moved back by the priming delay, on whole samples (seconds). */
export function shiftedTiming(timestamp: number, duration: number, delay: number, sampleRate: number): { timestamp: number; duration: number } {
  return { timestamp: Math.round(timestamp * sampleRate - delay) / sampleRate, duration: Math.round(duration * sampleRate) / sampleRate };
}

/** The WebCodecs classes the wrapper drives; the webview's own unless a test scripts them. */
export interface AacCodecs {
  AudioEncoder: typeof AudioEncoder;
  AudioDecoder: typeof AudioDecoder;
  AudioData: typeof AudioData;
}

const webviewCodecs = (): AacCodecs => ({ AudioEncoder, AudioDecoder, AudioData });

const delays = new Map<string, Promise<number>>();

/**
 * The samples the encoder puts before the sound: 0.5 s with one impulse of 0.8 at 0.1 s is encoded
 * and decoded again, and the loudest decoded sample found. Only a clear, plausible answer counts.
 */
export function primingDelay(config: AudioEncoderConfig, codecs: AacCodecs = webviewCodecs()): Promise<number> {
  const key = `${config.codec}/${config.sampleRate}/${config.numberOfChannels}`;
  let found = delays.get(key);
  if (!found) {
    found = measure(config, codecs).catch(() => 0);
    delays.set(key, found);
  }
  return found;
}

async function measure(config: AudioEncoderConfig, codecs: AacCodecs): Promise<number> {
  const rate = config.sampleRate;
  const channels = config.numberOfChannels;
  const frames = Math.round(rate / 2);
  const impulse = Math.round(rate / 10);
  const chunks: EncodedAudioChunk[] = [];
  let description: AllowSharedBufferSource | undefined;
  let failure: unknown;
  const encoder = new codecs.AudioEncoder({
    output: (chunk, meta) => {
      chunks.push(chunk);
      description ??= meta?.decoderConfig?.description;
    },
    error: (error) => (failure = error),
  });
  try {
    encoder.configure({ ...config, bitrate: config.bitrate ?? 128_000 });
    const data = new Float32Array(frames * channels);
    for (let c = 0; c < channels; c++) data[c * frames + impulse] = 0.8;
    const audio = new codecs.AudioData({ format: "f32-planar", sampleRate: rate, numberOfFrames: frames, numberOfChannels: channels, timestamp: 0, data });
    encoder.encode(audio);
    audio.close();
    await encoder.flush();
  } finally {
    if (encoder.state !== "closed") encoder.close();
  }
  if (failure) throw failure;
  const decoded: Float32Array[] = [];
  const decoder = new codecs.AudioDecoder({
    output: (data) => {
      const block = new Float32Array(data.numberOfFrames);
      data.copyTo(block, { planeIndex: 0, format: "f32-planar" });
      decoded.push(block);
      data.close();
    },
    error: (error) => (failure = error),
  });
  try {
    const usable = usableDescription(description) ? description : audioSpecificConfig(config.codec, rate, channels);
    decoder.configure({ codec: config.codec, sampleRate: rate, numberOfChannels: channels, ...(usable ? { description: usable } : {}) });
    for (const chunk of chunks) decoder.decode(chunk);
    await decoder.flush();
  } finally {
    if (decoder.state !== "closed") decoder.close();
  }
  if (failure) throw failure;
  let at = 0;
  let loudest = 0;
  let where = -1;
  for (const block of decoded) {
    for (let i = 0; i < block.length; i++) {
      const magnitude = Math.abs(block[i]!);
      if (magnitude > loudest) {
        loudest = magnitude;
        where = at + i;
      }
    }
    at += block.length;
  }
  const delay = where - impulse;
  return loudest >= 0.1 && delay >= 0 && delay <= rate / 5 ? delay : 0;
}

/** The pairs of rate and channel count the webview encodes as AAC. */
let supported: Set<string> | undefined;
let ready: Promise<void> | undefined;

/** Registers the AAC encoder for exactly the pairs the webview supports; once per page. */
export function readyAacEncoding(codecs?: AacCodecs): Promise<void> {
  ready ??= (async () => {
    const Encoder = codecs?.AudioEncoder ?? (typeof AudioEncoder === "undefined" ? undefined : AudioEncoder);
    if (!Encoder) return;
    const pairs = new Set<string>();
    for (const sampleRate of [44_100, 48_000]) {
      for (const numberOfChannels of [1, 2]) {
        const answer = await Encoder.isConfigSupported({ codec: "mp4a.40.2", sampleRate, numberOfChannels }).catch(() => undefined);
        if (answer?.supported) pairs.add(`${sampleRate}/${numberOfChannels}`);
      }
    }
    supported = pairs;
    if (pairs.size > 0) {
      AacEncoder.codecs = codecs ?? webviewCodecs();
      registerEncoder(AacEncoder);
    }
  })();
  return ready;
}

export class AacEncoder extends CustomAudioEncoder {
  static codecs: AacCodecs | undefined;
  #encoder: AudioEncoder | undefined;
  #delay = 0;
  #description: Uint8Array | undefined;

  static override supports(codec: AudioCodec, config: AudioEncoderConfig): boolean {
    return codec === "aac" && supported !== undefined && supported.has(`${config.sampleRate}/${config.numberOfChannels}`);
  }

  override async init(): Promise<void> {
    const codecs = AacEncoder.codecs ?? webviewCodecs();
    const config = { ...this.config, codec: this.config.codec || "mp4a.40.2" };
    const answer = await codecs.AudioEncoder.isConfigSupported(config).catch(() => undefined);
    if (!answer?.supported) {
      const bitrate = config.bitrate === undefined ? t("this") : String(config.bitrate);
      throw new Error(
        t("This browser can't encode AAC at {bitrate} bps, {this.config.numberOfChannels} channels, {this.config.sampleRate} Hz.", [bitrate, config.numberOfChannels, config.sampleRate]),
      );
    }
    this.#delay = await primingDelay(config, codecs);
    this.#description = audioSpecificConfig(config.codec, config.sampleRate, config.numberOfChannels);
    const rate = config.sampleRate;
    this.#encoder = new codecs.AudioEncoder({
      output: (chunk, meta) => {
        const packet = EncodedPacket.fromEncodedChunk(chunk);
        const timing = shiftedTiming(packet.timestamp, packet.duration, this.#delay, rate);
        let metadata = meta;
        if (meta?.decoderConfig && !usableDescription(meta.decoderConfig.description) && this.#description) {
          metadata = { ...meta, decoderConfig: { ...meta.decoderConfig, description: this.#description } };
        }
        void Promise.resolve(this.onPacket(packet.clone(timing), metadata)).catch((error: unknown) => this.onError(error));
      },
      error: (error) => void this.onError(error),
    });
    this.#encoder.configure(config);
  }

  override async encode(sample: AudioSample): Promise<void> {
    if (!this.#encoder) throw new Error(t("The AAC encoder isn't ready."));
    const data = sample.toAudioData();
    try {
      this.#encoder.encode(data);
    } finally {
      data.close();
    }
    while (this.#encoder.encodeQueueSize > MAX_QUEUED) await new Promise((resolve) => this.#encoder!.addEventListener("dequeue", resolve, { once: true }));
  }

  override async flush(): Promise<void> {
    await this.#encoder?.flush();
  }

  override close(): void {
    if (this.#encoder && this.#encoder.state !== "closed") this.#encoder.close();
  }
}
