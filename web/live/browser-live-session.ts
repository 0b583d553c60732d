// A broadcast from a browser: the page's own media recorder cuts the stream into 2-s chunks, each
// of which goes up to the service as one numbered piece; the service relays them and serves the
// watch page. There is no shell here, so the session's status is made on the page.
import { reactive } from "../base/reactive";
import type { RecorderKit } from "../library/recorder/media-recorder";
import { liveAhead } from "./live-ahead";
import type { LiveDestination, LiveStatus, SessionState } from "./live-session";
import { serviceDestinationId } from "./live-session";
import { MemoryPieceStore, type BroadcastInput } from "./piece-uploader";
import { RelayedBroadcast, type RelayOptions } from "./relayed-broadcast";
import { streamQualities, type StreamQuality } from "./stream-args";

/** How the browser's recorder is made for a stream, and what the service is told it sends. */
export interface BrowserRecorderOptions {
  mimeType: string;
  videoBitsPerSecond: number;
  audioBitsPerSecond: number;
  /** Asks for a key frame every 2 s, so that every chunk starts with one. */
  videoKeyFrameIntervalDuration: number;
  /** How often the recorder hands over a chunk, in ms. */
  timeslice: number;
  input: BroadcastInput;
}

const h264Types = [
  "video/webm;codecs=avc1,opus",
  "video/mp4;codecs=avc1,mp4a.40.2",
  "video/mp4;codecs=avc1,opus",
  "video/mp4;codecs=avc1",
];
const otherTypes = ["video/webm;codecs=vp8,opus", "video/webm;codecs=vp9,opus", "video/webm", "video/mp4"];
const pieceMs = 2000;

/**
 * Whether a recorder made with the key-frame interval option reads it: a recorder that ignores it
 * may start chunks between key frames, which the service then has to re-encode.
 */
export function honoursKeyFrameInterval(): boolean {
  if (typeof MediaRecorder === "undefined") return false;
  let read = false;
  const options = {};
  Object.defineProperty(options, "videoKeyFrameIntervalDuration", {
    enumerable: true,
    get() {
      read = true;
      return pieceMs;
    },
  });
  try {
    const canvas = document.createElement("canvas");
    const stream = canvas.captureStream();
    new MediaRecorder(stream, options as MediaRecorderOptions);
    for (const track of stream.getTracks()) track.stop();
  } catch {
    return false;
  }
  return read;
}

/** The recorder options for a browser stream at `quality`; null when this browser can't record one. */
export function browserRecorderOptions(
  kit: Pick<RecorderKit, "isTypeSupported"> | null,
  quality: StreamQuality,
  keyFrames: () => boolean = honoursKeyFrameInterval,
): BrowserRecorderOptions | null {
  if (!kit) return null;
  const h264 = h264Types.find((type) => kit.isTypeSupported(type));
  const mimeType = h264 ?? otherTypes.find((type) => kit.isTypeSupported(type));
  if (!mimeType) return null;
  return {
    mimeType,
    videoBitsPerSecond: streamQualities[quality].kbps * 1000,
    audioBitsPerSecond: 128_000,
    videoKeyFrameIntervalDuration: pieceMs,
    timeslice: pieceMs,
    input: h264 && keyFrames() ? "web-h264" : "web",
  };
}

export class BrowserLiveSession {
  readonly status: { current: LiveStatus };
  readonly destinations: readonly LiveDestination[];
  #seq = 0;
  #firstAt: number | null = null;
  #writes: Promise<void> = Promise.resolve();
  #stopped = false;
  #clock: ReturnType<typeof setInterval> | undefined;

  private constructor(
    readonly broadcast: RelayedBroadcast,
    readonly recorderOptions: BrowserRecorderOptions,
    destinations: readonly LiveDestination[],
    private readonly store: MemoryPieceStore,
  ) {
    this.destinations = destinations;
    this.status = reactive<{ current: LiveStatus }>({ current: this.#make("starting") });
  }

  /** Makes (or takes the one made ahead) the broadcast, ready for the recorder's chunks. */
  static async start(
    destinations: readonly LiveDestination[],
    recorder: BrowserRecorderOptions,
    relay: RelayOptions,
  ): Promise<BrowserLiveSession> {
    const targets = destinations.filter((d) => d.id !== serviceDestinationId);
    const store = new MemoryPieceStore();
    const options: RelayOptions = { ...relay, startAt: null, input: recorder.input };
    const ahead = liveAhead.take(targets, options);
    const broadcast = ahead ? RelayedBroadcast.from(ahead, [...targets], store) : await RelayedBroadcast.create([...targets], options, store);
    return new BrowserLiveSession(broadcast, recorder, targets, store);
  }

  get over(): boolean {
    const state = this.status.current.state;
    return state === "ended" || state === "failed";
  }

  /** Whole seconds since the first piece (0 before it). */
  get seconds(): number {
    return this.#firstAt === null ? 0 : Math.floor((Date.now() - this.#firstAt) / 1000);
  }

  #make(state: SessionState): LiveStatus {
    return { session: 0, state, error: null, seconds: this.seconds, speed: null, destinations: [] };
  }

  #set(state: SessionState): void {
    this.status.current = this.#make(state);
  }

  /** Queues one recorder chunk as the next piece, after every earlier chunk. */
  write(blob: Blob): Promise<void> {
    this.#writes = this.#writes.then(async () => {
      if (this.#stopped || blob.size === 0) return;
      const bytes = new Uint8Array(await blob.arrayBuffer());
      if (this.#firstAt === null) {
        this.#firstAt = Date.now();
        this.#clock = setInterval(() => {
          if (!this.over) this.#set(this.status.current.state);
        }, 1000);
      }
      const seq = this.#seq++;
      this.store.add(seq, bytes);
      this.broadcast.piece(seq, bytes.byteLength);
      this.#set("live");
    });
    return this.#writes;
  }

  /** After the pending chunks, ends the broadcast at the last piece (−1 when none came). */
  async stop(): Promise<void> {
    await this.#writes;
    if (this.#stopped) return;
    this.#stopped = true;
    clearInterval(this.#clock);
    this.broadcast.finish(this.#seq - 1);
    this.#set("ended");
  }
}
