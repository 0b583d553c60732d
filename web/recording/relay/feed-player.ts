// Cameras whose picture comes through the cloud: each feed is played from a media source at its
// live edge and copied onto a canvas whose stream stands for the camera. A lost frame resets the
// feed and asks the camera for a new one, at most once every 2 s.
import type { CameraEntry } from "./camera-receiver";
import type { ConnectionLog } from "./connection-log";
import { decodeFeedFrame } from "./feed-frame";
import type { RelayMessage } from "./messages";

export const feedTimings = { againEvery: 2_000, startWithin: 15_000, aheadLimit: 1.2, aheadKeep: 0.3, behindLimit: 30, behindKeep: 20, fps: 30 };

/** The announced type with codecs, as media sources want it. */
export function playableType(type: string): string {
  if (type.includes("codecs=")) return type;
  if (type.startsWith("video/mp4")) return 'video/mp4;codecs="avc1.42E01E,mp4a.40.2"';
  if (type.startsWith("video/webm")) return 'video/webm;codecs="vp8,opus"';
  return type;
}

export interface FeedPlayerDeps {
  send(message: RelayMessage): void;
  log: ConnectionLog;
  set(entry: CameraEntry): void;
  changed(): void;
  now?: () => number;
}

interface Feed {
  id: string;
  n: number;
  next: number;
  queue: Uint8Array[];
  source: MediaSource;
  buffer: SourceBuffer | null;
  video: HTMLVideoElement;
  entry: CameraEntry;
  timers: ReturnType<typeof setInterval>[];
}

export class FeedPlayer {
  #d: FeedPlayerDeps;
  #feeds = new Map<string, Feed>();
  #lastAgain = new Map<string, number>();

  constructor(deps: FeedPlayerDeps) {
    this.#d = deps;
  }

  #now(): number {
    return this.#d.now?.() ?? Date.now();
  }

  /** Begins feed `n` of camera `id` in `type`. */
  start(id: string, n: number, type: string): void {
    const old = this.#feeds.get(id);
    if (old && n <= old.n && old.next >= 0) return;
    this.stop(id, false);
    const video = document.createElement("video");
    video.muted = true;
    video.playsInline = true;
    const canvas = document.createElement("canvas");
    canvas.width = 1280;
    canvas.height = 720;
    const stream = canvas.captureStream(feedTimings.fps);
    const entry: CameraEntry = { id, stream, state: "connecting", relayed: true, since: this.#now() };
    const source = new MediaSource();
    const feed: Feed = { id, n, next: 0, queue: [], source, buffer: null, video, entry, timers: [] };
    this.#feeds.set(id, feed);
    this.#d.set(entry);
    const full = playableType(type);
    if (!MediaSource.isTypeSupported(full)) {
      this.#d.log.note(`feed ${id.slice(0, 6)}: can't play ${type}`);
      this.#state(feed, "failed");
      return;
    }
    this.#d.log.note(`feed ${id.slice(0, 6)} #${n}: ${full}`);
    video.src = URL.createObjectURL(source);
    source.addEventListener("sourceopen", () => {
      if (this.#feeds.get(id) !== feed) return;
      try {
        feed.buffer = source.addSourceBuffer(full);
        feed.buffer.mode = "sequence";
        feed.buffer.addEventListener("updateend", () => this.#pump(feed));
        this.#pump(feed);
      } catch {
        this.#state(feed, "failed");
      }
    });
    video.addEventListener("playing", () => this.#state(feed, "connected"));
    video.addEventListener("waiting", () => this.#state(feed, "connecting"));
    void video.play().catch(() => undefined);
    const g = canvas.getContext("2d");
    let soundAdded = false;
    feed.timers.push(
      setInterval(() => {
        if (video.videoWidth && (canvas.width !== video.videoWidth || canvas.height !== video.videoHeight)) {
          canvas.width = video.videoWidth;
          canvas.height = video.videoHeight;
        }
        if (video.readyState >= 2) g?.drawImage(video, 0, 0, canvas.width, canvas.height);
        if (!soundAdded && video.readyState >= 2) {
          // The element's sound joins the camera's stream once it plays.
          const captured = (video as HTMLVideoElement & { captureStream?: () => MediaStream }).captureStream?.();
          for (const track of captured?.getAudioTracks() ?? []) stream.addTrack(track);
          soundAdded = true;
          this.#d.changed();
        }
        this.#keepLive(feed);
      }, 1000 / feedTimings.fps),
      setTimeout(() => {
        if (this.#feeds.get(id) === feed && feed.entry.state !== "connected") {
          this.#d.log.note(`feed ${id.slice(0, 6)}: not playing after 15 s`);
          this.#state(feed, "failed");
        }
      }, feedTimings.startWithin) as unknown as ReturnType<typeof setInterval>,
    );
  }

  #state(feed: Feed, state: CameraEntry["state"]): void {
    if (feed.entry.state === state || this.#feeds.get(feed.id) !== feed) return;
    feed.entry.state = state;
    this.#d.changed();
  }

  /** A binary frame from the room. */
  bytes(frame: Uint8Array): void {
    const decoded = decodeFeedFrame(frame);
    if (!decoded) return;
    const feed = this.#feeds.get(decoded.id);
    if (!feed || decoded.n < feed.n) return;
    if (decoded.n === feed.n && decoded.seq === feed.next) {
      feed.next++;
      feed.queue.push(decoded.bytes.slice());
      this.#pump(feed);
      return;
    }
    // A gap: this feed can't go on; a fresh one starts with its own header.
    feed.next = -1;
    const last = this.#lastAgain.get(feed.id) ?? -Infinity;
    if (this.#now() - last < feedTimings.againEvery) return;
    this.#lastAgain.set(feed.id, this.#now());
    this.#d.log.note(`feed ${feed.id.slice(0, 6)} #${feed.n}: frame ${decoded.seq} of #${decoded.n} out of turn, asking for a new feed`);
    this.#d.send({ t: "again", id: feed.id });
  }

  #pump(feed: Feed): void {
    const buffer = feed.buffer;
    if (!buffer || buffer.updating || feed.queue.length === 0 || feed.source.readyState !== "open") return;
    try {
      buffer.appendBuffer(feed.queue.shift()! as Uint8Array<ArrayBuffer>);
    } catch (error) {
      this.#d.log.note(`feed ${feed.id.slice(0, 6)}: couldn't add a chunk: ${error instanceof Error ? error.message : String(error)}`);
      feed.next = -1;
    }
  }

  #keepLive(feed: Feed): void {
    const { video, buffer } = feed;
    if (!buffer || buffer.updating || video.buffered.length === 0) return;
    const end = video.buffered.end(video.buffered.length - 1);
    if (end - video.currentTime > feedTimings.aheadLimit) video.currentTime = end - feedTimings.aheadKeep;
    const start = video.buffered.start(0);
    if (video.currentTime - start > feedTimings.behindLimit) buffer.remove(start, video.currentTime - feedTimings.behindKeep);
  }

  has(id: string): boolean {
    return this.#feeds.has(id);
  }

  stop(id: string, announce = true): void {
    const feed = this.#feeds.get(id);
    if (!feed) return;
    this.#feeds.delete(id);
    for (const timer of feed.timers) clearInterval(timer);
    feed.video.pause();
    URL.revokeObjectURL(feed.video.src);
    feed.video.removeAttribute("src");
    for (const track of feed.entry.stream.getTracks()) track.stop();
    if (announce) this.#d.changed();
  }

  clear(): void {
    for (const id of [...this.#feeds.keys()]) this.stop(id, false);
  }
}
