// The webview's audio encoder handed to Mediabunny as it is. Mediabunny first
// measures an encoder's priming delay by encoding and decoding a test sound;
// on the Linux WebKit webview that test never finishes, so there every sound
// track would wait forever. The recording's own timestamps are kept instead.
import { CustomAudioEncoder, CustomVideoEncoder, EncodedPacket, type AudioCodec, type AudioSample, type VideoCodec, type VideoSample } from "mediabunny";
import { isLinuxWebKit } from "./linux-webkit";
import { opusPacketSeconds, RisingPacketTimes } from "./packet-times";

export class PlainAudioEncoder extends CustomAudioEncoder {
  #encoder: AudioEncoder | undefined;

  static override supports(codec: AudioCodec): boolean {
    return isLinuxWebKit() && typeof AudioEncoder !== "undefined" && (codec === "opus" || codec === "vorbis");
  }

  override init(): void {
    const times = new RisingPacketTimes();
    this.#encoder = new AudioEncoder({
      output: (chunk, meta) => {
        const packet = EncodedPacket.fromEncodedChunk(chunk);
        const duration = (this.codec === "opus" ? opusPacketSeconds(packet.data) : undefined) ?? packet.duration;
        const timestamp = times.next(packet.timestamp, duration);
        const steady = timestamp === packet.timestamp && duration === packet.duration ? packet : packet.clone({ timestamp, duration });
        void Promise.resolve(this.onPacket(steady, meta)).catch((error: unknown) => this.onError(error));
      },
      error: (error) => void this.onError(error),
    });
    this.#encoder.configure(this.config);
  }

  override async encode(sample: AudioSample): Promise<void> {
    const data = sample.toAudioData();
    try {
      this.#encoder!.encode(data);
    } finally {
      data.close();
    }
    if (this.#encoder!.encodeQueueSize >= 8) await new Promise((resolve) => this.#encoder!.addEventListener("dequeue", resolve, { once: true }));
  }

  override async flush(): Promise<void> {
    await this.#encoder?.flush();
  }

  override close(): void {
    if (this.#encoder && this.#encoder.state !== "closed") this.#encoder.close();
  }
}

/** The webview's video encoder handed to Mediabunny as it is, for the same webview. */
export class PlainVideoEncoder extends CustomVideoEncoder {
  #encoder: VideoEncoder | undefined;

  static override supports(codec: VideoCodec): boolean {
    return isLinuxWebKit() && typeof VideoEncoder !== "undefined" && (codec === "vp8" || codec === "vp9");
  }

  override init(): void {
    this.#encoder = new VideoEncoder({
      output: (chunk, meta) => void Promise.resolve(this.onPacket(EncodedPacket.fromEncodedChunk(chunk), meta)).catch((error: unknown) => this.onError(error)),
      error: (error) => void this.onError(error),
    });
    this.#encoder.configure(this.config);
  }

  override async encode(sample: VideoSample, options: VideoEncoderEncodeOptions): Promise<void> {
    const frame = sample.toVideoFrame();
    try {
      this.#encoder!.encode(frame, options);
    } finally {
      frame.close();
    }
    if (this.#encoder!.encodeQueueSize >= 4) await new Promise((resolve) => this.#encoder!.addEventListener("dequeue", resolve, { once: true }));
  }

  override async flush(): Promise<void> {
    await this.#encoder?.flush();
  }

  override close(): void {
    if (this.#encoder && this.#encoder.state !== "closed") this.#encoder.close();
  }
}
