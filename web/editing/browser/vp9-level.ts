// VP9 streams that leave their level unspecified ("vp09.PP.00.…") are refused
// by decoders that check it; the level the picture's size needs is filled in
// before the webview's decoder is configured.
import { CustomVideoDecoder, VideoSample, registerDecoder, type EncodedPacket, type VideoCodec } from "mediabunny";

const LEVELS: readonly [number, string][] = [
  [36_864, "10"],
  [73_728, "11"],
  [122_880, "20"],
  [245_760, "21"],
  [552_960, "30"],
  [983_040, "31"],
  [2_228_224, "40"],
  [8_912_896, "50"],
  [35_651_584, "60"],
];

const UNSPECIFIED = /^vp09\.(\d\d)\.00\./;

/** The VP9 level for a coded picture of `width` × `height`. */
export function vp9Level(width: number, height: number): string {
  const pixels = width * height;
  return LEVELS.find(([most]) => pixels <= most)?.[1] ?? "62";
}

/** The codec text with an unspecified level replaced by the one the size needs. */
export function withVp9Level(codec: string, width: number, height: number): string {
  return codec.replace(UNSPECIFIED, (_all, profile: string) => `vp09.${profile}.${vp9Level(width, height)}.`);
}

export class Vp9LevelDecoder extends CustomVideoDecoder {
  #decoder: VideoDecoder | undefined;

  static override supports(codec: VideoCodec, config: VideoDecoderConfig): boolean {
    return codec === "vp9" && typeof VideoDecoder !== "undefined" && UNSPECIFIED.test(config.codec);
  }

  override init(): void {
    const width = this.config.codedWidth ?? 0;
    const height = this.config.codedHeight ?? 0;
    this.#decoder = new VideoDecoder({
      output: (frame) => void Promise.resolve(this.onSample(new VideoSample(frame))).catch((error: unknown) => this.onError(error)),
      error: (error) => void this.onError(error),
    });
    this.#decoder.configure({ ...this.config, codec: withVp9Level(this.config.codec, width, height) });
  }

  override decode(packet: EncodedPacket): void {
    this.#decoder!.decode(packet.toEncodedVideoChunk());
  }

  override async flush(): Promise<void> {
    await this.#decoder?.flush();
  }

  override close(): void {
    if (this.#decoder && this.#decoder.state !== "closed") this.#decoder.close();
  }
}

let registered = false;

/** Registers the decoder once per page. */
export function readyVp9Levels(): void {
  if (registered || typeof VideoDecoder === "undefined") return;
  registered = true;
  registerDecoder(Vp9LevelDecoder);
}
