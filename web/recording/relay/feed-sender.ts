// A camera's picture through the cloud, where device to device fails or isn't offered: short
// recorded chunks cut into frames. When the socket falls 2 MiB behind the feed stops, and a fresh
// one starts once at most 256 KiB wait.
import type { RecorderKit } from "../../library/recorder/media-recorder";
import type { MediaRecorderLike } from "../../library/recorder/web-recorder";
import type { ConnectionLog } from "./connection-log";
import { encodeFeedFrame, framePayloadLimit } from "./feed-frame";
import type { RelayMessage } from "./messages";

export type FeedState = "off" | "sending" | "behind";

export const feedSendTimings = { chunk: 250, behindAt: 2 * 1024 * 1024, resumeAt: 256 * 1024, checkEvery: 250, videoBits: 1_500_000, soundBits: 64_000 };

const withSound = ["video/webm;codecs=vp8,opus", "video/webm", "video/mp4"];
const withoutSound = ["video/webm;codecs=vp8", "video/webm", "video/mp4"];

export interface FeedSenderDeps {
  id: string;
  send(message: RelayMessage): boolean;
  sendBytes(bytes: Uint8Array): boolean;
  queued(): number;
  kit(): Promise<RecorderKit | null>;
  log: ConnectionLog;
  onState?(state: FeedState): void;
}

export class FeedSender {
  #d: FeedSenderDeps;
  #state: FeedState = "off";
  #n = 0;
  #stream: MediaStream | null = null;
  #recorder: MediaRecorderLike | null = null;
  #waiting: ReturnType<typeof setInterval> | null = null;

  constructor(deps: FeedSenderDeps) {
    this.#d = deps;
  }

  get state(): FeedState {
    return this.#state;
  }

  #set(state: FeedState): void {
    if (this.#state === state) return;
    this.#state = state;
    this.#d.onState?.(state);
  }

  start(video: MediaStreamTrack | null, sound: MediaStreamTrack | null): void {
    this.#stream = new MediaStream([video, sound].filter((t): t is MediaStreamTrack => t !== null));
    void this.#begin();
  }

  /** The host lost a frame: a new feed, unless this one is behind already. */
  again(): void {
    if (this.#state !== "behind" && this.#stream) void this.#begin();
  }

  async #begin(): Promise<void> {
    this.#stopRecorder();
    const stream = this.#stream;
    if (!stream) return;
    const n = ++this.#n;
    const kit = await this.#d.kit();
    if (n !== this.#n || this.#stream !== stream) return;
    const sound = stream.getAudioTracks().length > 0;
    const type = (sound ? withSound : withoutSound).find((candidate) => kit?.isTypeSupported(candidate));
    if (!kit || !type) {
      this.#d.log.note("feed: this device can't record a feed");
      this.#set("off");
      return;
    }
    const recorder = kit.create(stream, { mimeType: type, videoBitsPerSecond: feedSendTimings.videoBits, ...(sound ? { audioBitsPerSecond: feedSendTimings.soundBits } : {}) });
    this.#recorder = recorder;
    let seq = 0;
    // A chunk's bytes may be read before an earlier chunk's are, so each chunk goes out only
    // after the one recorded before it: the host plays the bytes in the order they come.
    let sent: Promise<void> = Promise.resolve();
    this.#d.send({ t: "feed", id: this.#d.id, n, type });
    recorder.addEventListener("dataavailable", (event) => {
      const data = (event as BlobEvent).data;
      if (n !== this.#n || !data || data.size === 0) return;
      const read = data.arrayBuffer();
      sent = sent.then(async () => {
        let buffer: ArrayBuffer;
        try {
          buffer = await read;
        } catch {
          seq++; // a chunk that can't be read is a lost frame: the host asks for a new feed
          return;
        }
        if (n !== this.#n) return;
        const bytes = new Uint8Array(buffer);
        for (let at = 0; at < bytes.length; at += framePayloadLimit) {
          this.#d.sendBytes(encodeFeedFrame({ id: this.#d.id, n, seq: seq++ }, bytes.subarray(at, at + framePayloadLimit)));
        }
        if (this.#d.queued() > feedSendTimings.behindAt) this.#fallBehind();
      });
    });
    recorder.start(feedSendTimings.chunk);
    this.#set("sending");
    this.#d.log.note(`feed #${n}: ${type}`);
  }

  #fallBehind(): void {
    this.#d.log.note(`feed #${this.#n}: ${Math.round(this.#d.queued() / 1024)} KiB waiting, stopping until it goes out`);
    this.#stopRecorder();
    this.#n++;
    this.#set("behind");
    this.#waiting = setInterval(() => {
      if (this.#d.queued() > feedSendTimings.resumeAt) return;
      if (this.#waiting) clearInterval(this.#waiting);
      this.#waiting = null;
      this.#set("sending");
      void this.#begin();
    }, feedSendTimings.checkEvery);
  }

  #stopRecorder(): void {
    const recorder = this.#recorder;
    this.#recorder = null;
    if (recorder && recorder.state !== "inactive") recorder.stop();
  }

  stop(): void {
    this.#n++;
    this.#stopRecorder();
    if (this.#waiting) clearInterval(this.#waiting);
    this.#waiting = null;
    this.#stream = null;
    this.#set("off");
  }
}
