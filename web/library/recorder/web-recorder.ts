// Our media recorder, for webviews whose own writes nothing (WebKitGTK with
// GStreamer 1.22) or that have none. It has the surface of the webview's
// recorder that the recording code uses: `state`, `mimeType`, `start`
// (timeslice), in-order "dataavailable" chunks, `stop` (the last chunk, then
// "stop") and "error". Inside, WebCodecs encoders feed Mediabunny, which writes
// WebM in append-only mode (or fragmented MP4) to a stream; everything written
// since the last chunk leaves as one chunk every timeslice.
import {
  AudioSampleSource,
  MediaStreamAudioTrackSource,
  MediaStreamVideoTrackSource,
  Mp4OutputFormat,
  Output,
  StreamTarget,
  VideoSampleSource,
  WebMOutputFormat,
  canEncodeAudio,
  canEncodeVideo,
  registerEncoder,
  type AudioSource,
  type StreamTargetChunk,
  type VideoSource,
} from "mediabunny";
import { framePump } from "./frame-pump";
import { isLinuxWebKit } from "./linux-webkit";
import { parseRecordingType, soundTransform, type RecordingType } from "./media-types";
import { PlainAudioEncoder, PlainVideoEncoder } from "./plain-encoders";
import { soundPump, WORKLET_RATE, type Pump } from "./sound-pump";
import { t } from "../../i18n/index";

export type RecorderState = "inactive" | "recording" | "paused";

export interface RecorderOptions {
  mimeType?: string;
  bitsPerSecond?: number;
  videoBitsPerSecond?: number;
  audioBitsPerSecond?: number;
}

/** The part of the webview's MediaRecorder the recording code relies on; ours answers it too. */
export interface MediaRecorderLike extends EventTarget {
  readonly state: RecorderState;
  readonly mimeType: string;
  start(timeslice?: number): void;
  stop(): void;
}

export interface WebRecorderOptions extends RecorderOptions {
  /** How frames and samples are read: the webview's track processor when it has one, else elements and a worklet. */
  reader?: "auto" | "element";
  /** How sound is read where there is no track processor: Mediabunny's audio graph, or our worklet. */
  soundReader?: "graph" | "worklet";
}

registerEncoder(PlainAudioEncoder);
registerEncoder(PlainVideoEncoder);

const DEFAULT_VIDEO_BPS = 2_500_000;
const DEFAULT_AUDIO_BPS = 128_000;

/** How long a device may take to give its first sound or picture before the start fails. */
export const FIRST_SAMPLE_MS = 15_000;

function chunkEvent(data: Blob): Event {
  return Object.assign(new Event("dataavailable"), { data });
}

function errorEvent(error: unknown): Event {
  return Object.assign(new Event("error"), { error: error instanceof Error ? error : new Error(String(error)) });
}

const hasTrackProcessor = () => typeof (globalThis as { MediaStreamTrackProcessor?: unknown }).MediaStreamTrackProcessor === "function";

export class WebRecorder extends EventTarget implements MediaRecorderLike {
  readonly stream: MediaStream;
  readonly mimeType: string;
  readonly #type: RecordingType;
  readonly #options: WebRecorderOptions;
  #state: RecorderState = "inactive";
  #output: Output | undefined;
  #pumps: Pump[] = [];
  #sources: (VideoSource | AudioSource)[] = [];
  #pending: Uint8Array[] = [];
  #written = 0;
  #timer: ReturnType<typeof setInterval> | undefined;
  #starting: Promise<void> = Promise.resolve();
  #failed = false;
  #frames: { readonly offered: number } | undefined;
  /** Whether any pump has handed its source a first sample. */
  #flowed = false;
  #stopRequested: () => void = () => {};

  constructor(stream: MediaStream, options: WebRecorderOptions = {}) {
    super();
    const mimeType = options.mimeType || "video/webm;codecs=vp8,opus";
    const type = parseRecordingType(mimeType);
    if (!type) throw new DOMException(`Can't record ${mimeType}.`, "NotSupportedError");
    this.stream = stream;
    this.mimeType = mimeType;
    this.#type = type;
    this.#options = options;
  }

  get state(): RecorderState {
    return this.#state;
  }

  /** Video frames the track offered so far, where frames are read through an element. */
  get framesOffered(): number | undefined {
    return this.#frames?.offered;
  }

  /** Whether this webview's encoders can write the type. */
  static async isTypeSupported(mimeType: string): Promise<boolean> {
    const type = parseRecordingType(mimeType);
    if (!type || typeof AudioEncoder === "undefined") return false;
    try {
      if (type.video && (typeof VideoEncoder === "undefined" || !(await canEncodeVideo(type.video, { width: 1280, height: 720, bitrate: DEFAULT_VIDEO_BPS }))))
        return false;
      return await canEncodeAudio(type.audio, { numberOfChannels: 2, sampleRate: 48000, bitrate: DEFAULT_AUDIO_BPS });
    } catch {
      return false;
    }
  }

  start(timeslice?: number): void {
    if (this.#state !== "inactive") throw new DOMException("The recorder is already recording.", "InvalidStateError");
    const slice = timeslice && timeslice > 0 ? timeslice : undefined;
    this.#state = "recording";
    this.#failed = false;
    this.#flowed = false;
    const stopRequested = new Promise<void>((resolve) => (this.#stopRequested = resolve));
    this.#starting = this.#begin(slice, stopRequested).catch((error: unknown) => this.#fail(error));
  }

  stop(): void {
    if (this.#state === "inactive") return;
    this.#state = "inactive";
    this.#stopRequested();
    void this.#starting.then(() => this.#end());
  }

  async #begin(slice: number | undefined, stopRequested: Promise<void>): Promise<void> {
    const zero = performance.now();
    const sliceSec = (slice ?? 1000) / 1000;
    const writable = new WritableStream<StreamTargetChunk>({
      write: (chunk) => {
        // Append-only output: every write continues where the last one ended.
        if (chunk.position !== this.#written) throw new Error("The recording's writer jumped back in the file.");
        this.#written += chunk.data.byteLength;
        this.#pending.push(chunk.data);
      },
    });
    const format =
      this.#type.container === "webm"
        ? new WebMOutputFormat({ appendOnly: true, minimumClusterDuration: sliceSec / 2 })
        : new Mp4OutputFormat({ fastStart: "fragmented", minimumFragmentDuration: sliceSec / 2 });
    const output = new Output({ format, target: new StreamTarget(writable) });
    this.#output = output;
    const element = this.#options.reader === "element" || !hasTrackProcessor();
    const onError = (error: unknown) => this.#fail(error);
    // What each pump's first sample means if it never comes.
    const silentText = new Map<Pump, string>();

    const video = this.#type.video ? this.stream.getVideoTracks().find((track) => track.readyState === "live") : undefined;
    if (video && this.#type.video) {
      const config = {
        codec: this.#type.video,
        bitrate: this.#options.videoBitsPerSecond ?? this.#options.bitsPerSecond ?? DEFAULT_VIDEO_BPS,
        // A key frame in every slice, so each chunk ends a cluster a player can start from.
        keyFrameInterval: sliceSec,
        // Frames leave the encoder as they come, so each slice's chunk holds its own frames; WebKitGTK's
        // encoder runs several times slower in this mode, and emits without a lag anyway.
        ...(isLinuxWebKit() ? {} : { latencyMode: "realtime" as const }),
        sizeChangeBehavior: "contain" as const,
      };
      if (element) {
        const source = new VideoSampleSource(config);
        const pump = framePump(video, source, onError);
        silentText.set(pump, t("No picture came from the camera or screen."));
        this.#frames = pump;
        this.#pumps.push(pump);
        this.#sources.push(source);
        output.addVideoTrack(source);
      } else {
        const source = new MediaStreamVideoTrackSource(video as MediaStreamVideoTrack, config);
        source.errorPromise.catch(onError);
        this.#sources.push(source);
        output.addVideoTrack(source);
      }
    }
    const sound = this.stream.getAudioTracks().find((track) => track.readyState === "live");
    if (sound) {
      const settings = sound.getSettings();
      const rate = settings.sampleRate;
      // Mediabunny's audio graph opens its context at the track's reported rate; WebKitGTK reports
      // 0 for a PulseAudio microphone, which no context takes. Our worklet reads at 48 kHz instead.
      const worklet = element && (this.#options.soundReader === "worklet" || !(rate !== undefined && rate > 0));
      // The microphone may give any rate and channel count (44.1 kHz stereo is common); the encoder
      // takes fewer, so the sound is resampled and folded down before it.
      const transform = soundTransform(this.#type.audio, { ...settings, sampleRate: worklet ? WORKLET_RATE : rate });
      const config = { codec: this.#type.audio, bitrate: this.#options.audioBitsPerSecond ?? DEFAULT_AUDIO_BPS, ...(transform ? { transform } : {}) };
      if (worklet) {
        const source = new AudioSampleSource(config);
        const pump = soundPump(sound, source, onError);
        silentText.set(pump, t("No sound came from the microphone."));
        this.#pumps.push(pump);
        this.#sources.push(source);
        output.addAudioTrack(source);
      } else {
        // Mediabunny reads the samples: with a track processor, else through the audio graph.
        const source = new MediaStreamAudioTrackSource(sound as MediaStreamAudioTrack, config);
        source.errorPromise.catch(onError);
        this.#sources.push(source);
        output.addAudioTrack(source);
      }
    }
    if (this.#sources.length === 0) throw new DOMException("There is nothing to record in the stream.", "InvalidStateError");
    await output.start();
    for (const pump of this.#pumps) await pump.start(zero);
    if (slice) this.#timer = setInterval(() => this.#emit(), slice);
    // The recording starts when every device gives something: a device that takes seconds to
    // wake (a busy machine, a sound server's first client) would otherwise cut the recording's
    // start, or leave a recording stopped soon after with nothing in it.
    await this.#untilFlowing([...this.#pumps], silentText, stopRequested);
  }

  async #untilFlowing(pumps: Pump[], silentText: Map<Pump, string>, stopRequested: Promise<void>): Promise<void> {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const waiting = new Set(pumps);
    const flowed = pumps.map((pump) =>
      pump.flowing.then(() => {
        waiting.delete(pump);
        this.#flowed = true;
      }),
    );
    const outcome = await Promise.race([
      Promise.all(flowed).then(() => "flowing" as const),
      stopRequested.then(() => "stopped" as const),
      new Promise<"silent">((resolve) => (timer = setTimeout(() => resolve("silent"), FIRST_SAMPLE_MS))),
    ]);
    clearTimeout(timer);
    if (outcome === "silent") throw new Error([...waiting].map((pump) => silentText.get(pump)).join(" "));
    if (outcome === "flowing" && !this.#failed) this.dispatchEvent(new Event("start"));
  }

  #emit(): void {
    if (this.#pending.length === 0) return;
    const parts = this.#pending;
    this.#pending = [];
    this.dispatchEvent(chunkEvent(new Blob(parts as BlobPart[], { type: this.mimeType })));
  }

  async #end(): Promise<void> {
    clearInterval(this.#timer);
    this.#timer = undefined;
    if (!this.#failed) {
      try {
        const pumped = this.#pumps.length;
        for (const pump of this.#pumps) await pump.stop();
        if (this.#output && this.#output.state === "started") await this.#output.finalize();
        // Stopped before any device gave a sample: the file holds a header and no media.
        if (pumped > 0 && !this.#flowed) throw new Error(t("Nothing was recorded."));
      } catch (error) {
        this.#failed = true;
        this.dispatchEvent(errorEvent(error));
      }
    }
    this.#release();
    this.#emit();
    this.dispatchEvent(new Event("stop"));
  }

  /** An error while recording: what was written stays, the recorder stops. */
  #fail(error: unknown): void {
    if (this.#failed) return;
    this.#failed = true;
    this.#stopRequested();
    this.dispatchEvent(errorEvent(error));
    const wasRecording = this.#state !== "inactive";
    this.#state = "inactive";
    void Promise.all(this.#pumps.map((pump) => pump.stop().catch(() => undefined)))
      .then(() => this.#output?.cancel().catch(() => undefined))
      .then(() => {
        if (wasRecording) {
          clearInterval(this.#timer);
          this.#release();
          this.#emit();
          this.dispatchEvent(new Event("stop"));
        }
      });
  }

  #release(): void {
    this.#pumps = [];
    this.#sources = [];
    this.#output = undefined;
  }
}
