import { invoke } from "../../framework/page/index";
import { CloudError, errorText } from "../cloud/index";

// Sends a broadcast's numbered pieces to the service in order, one at a time,
// waiting longer after each failure in a row, and ends the broadcast after the
// last one. Pieces stay in their store until they are up, so nothing is lost
// while the network or the service is away.

export type BroadcastInput = "ts" | "web-h264" | "web";

/** Where the uploader reads the pieces it sends. */
export interface PieceStore {
  read(seq: number): Promise<Uint8Array>;
  done(seq: number): Promise<void>;
  clear(): Promise<void>;
  /**
   * PUTs piece `seq` to the storage address `url` from where it is kept, when the store can: the
   * bytes then never pass through the page.
   */
  send?(seq: number, url: string): Promise<void>;
}

/** A browser broadcast's pieces, held in memory until they are up. */
export class MemoryPieceStore implements PieceStore {
  private readonly pieces = new Map<number, Uint8Array>();

  add(seq: number, bytes: Uint8Array): void {
    this.pieces.set(seq, bytes);
  }
  get size(): number {
    return this.pieces.size;
  }
  async read(seq: number): Promise<Uint8Array> {
    const bytes = this.pieces.get(seq);
    if (!bytes) throw new Error(`Piece ${seq} is gone.`);
    return bytes;
  }
  async done(seq: number): Promise<void> {
    this.pieces.delete(seq);
  }
  async clear(): Promise<void> {
    this.pieces.clear();
  }
}

/** The Content-Type a piece of `input` goes up with. */
export const pieceContentType = (input: BroadcastInput) => (input === "ts" ? "video/mp2t" : "application/octet-stream");

/** An answer of the storage that isn't OK, as the upload's error. */
function refused(status: number): Error {
  return new Error(`Storage answered ${status}`);
}

/**
 * The program's piece files of broadcast `name`, as its live session writes them. The program
 * sends each piece from its file: through the page, a 2-s piece of about a megabyte crossed the
 * webview twice (read in, then sent out), which took most of a second on a busy computer.
 */
export function nativePieceStore(name: string, input: BroadcastInput = "ts"): PieceStore {
  return {
    read: async (seq) => new Uint8Array(await invoke<ArrayBuffer>("live_piece_read", { name, seq })),
    done: (seq) => invoke<void>("live_piece_done", { name, seq }),
    clear: () => invoke<void>("live_pieces_clear", { name }),
    send: async (seq, url) => {
      let answer: { status: number };
      try {
        answer = await invoke<{ status: number }>("live_piece_send", { name, seq, url, contentType: pieceContentType(input) });
      } catch (e) {
        throw new Error(errorText(e));
      }
      if (answer.status < 200 || answer.status > 299) throw refused(answer.status);
    },
  };
}

/** PUTs a piece to the storage address the service gave for it. */
export async function putPiece(url: string, bytes: Uint8Array, input: BroadcastInput): Promise<void> {
  let answer: Response;
  try {
    answer = await fetch(url, {
      method: "PUT",
      body: bytes as BodyInit,
      headers: { "Content-Type": pieceContentType(input) },
    });
  } catch (e) {
    throw new Error(errorText(e));
  }
  if (!answer.ok) throw refused(answer.status);
}

/** What the uploader needs of the service for one broadcast. */
export interface PieceService {
  /** Where to put piece `seq` of `bytes` bytes. */
  pieceUrl(seq: number, bytes: number): Promise<string>;
  put(url: string, bytes: Uint8Array): Promise<void>;
  /** The input has ended at `lastSeq` (−1 when nothing was sent). */
  end(lastSeq: number): Promise<void>;
}

export type UploadStateName = "sending" | "retrying" | "done" | "ended";

export interface UploadState {
  state: UploadStateName;
  /** Pieces waiting to go up. */
  waiting: number;
  behindSeconds: number;
  error: string | null;
  lastSentAt: number | null;
}

/** Waits after the first four failures in a row; every later one waits the last. */
export const retryWaits = [1000, 2000, 4000, 8000, 15000];
const secondsPerPiece = 2;

export class PieceUploader {
  private readonly queue: Array<{ seq: number; bytes: number }> = [];
  private lastSeq: number | null = null;
  private failures = 0;
  private cancelled = false;
  private wake: (() => void) | null = null;
  private readonly loop: Promise<void>;
  private current: UploadState = { state: "sending", waiting: 0, behindSeconds: 0, error: null, lastSentAt: null };

  constructor(
    private readonly service: PieceService,
    private readonly store: PieceStore,
    private readonly onChange: (state: UploadState) => void = () => {},
  ) {
    this.loop = this.run();
  }

  get state(): UploadState {
    return this.current;
  }

  /** Queues piece `seq`; `bytes` 0 means its size is read when it is sent. */
  add(seq: number, bytes: number): void {
    if (this.cancelled || this.over()) return;
    this.queue.push({ seq, bytes });
    this.publish({});
    this.wakeUp();
  }

  /** No pieces after `lastSeq`: the broadcast ends once the queue is sent. */
  finish(lastSeq: number): void {
    if (this.cancelled || this.over()) return;
    this.lastSeq = lastSeq;
    this.wakeUp();
  }

  /** Stops sending and deletes the pieces not yet sent. */
  async cancel(): Promise<void> {
    this.cancelled = true;
    this.wakeUp();
    await this.loop;
    await this.store.clear().catch(() => {});
    // Nothing more goes up: the upload has ended, whatever it was doing.
    this.queue.length = 0;
    if (!this.over()) this.publish({ state: "ended" });
  }

  private over(): boolean {
    return this.current.state === "done" || this.current.state === "ended";
  }

  private publish(change: Partial<UploadState>): void {
    const waiting = this.queue.length;
    this.current = { ...this.current, ...change, waiting, behindSeconds: waiting * secondsPerPiece };
    this.onChange(this.current);
  }

  private wakeUp(): void {
    const wake = this.wake;
    this.wake = null;
    wake?.();
  }

  /** Sleeps until woken, or until `ms` have passed when given. */
  private sleep(ms?: number): Promise<void> {
    return new Promise((resolve) => {
      const timer = ms === undefined ? undefined : setTimeout(() => done(), ms);
      const done = () => {
        if (timer !== undefined) clearTimeout(timer);
        if (this.wake === done) this.wake = null;
        resolve();
      };
      this.wake = done;
    });
  }

  private async run(): Promise<void> {
    while (!this.cancelled) {
      const next = this.queue[0];
      try {
        if (!next) {
          if (this.lastSeq === null) {
            await this.sleep();
            continue;
          }
          await this.service.end(this.lastSeq);
          this.publish({ state: "done", error: null });
          await this.store.clear().catch(() => {});
          return;
        }
        // A store that sends its pieces itself is read only for the size of a piece queued
        // without one (left over from an earlier run).
        const bytes = !this.store.send || next.bytes === 0 ? await this.store.read(next.seq) : undefined;
        const url = await this.service.pieceUrl(next.seq, next.bytes || (bytes?.byteLength ?? 0));
        if (this.store.send) await this.store.send(next.seq, url);
        else await this.service.put(url, bytes!);
        await this.store.done(next.seq).catch(() => {});
        this.queue.shift();
        this.failures = 0;
        this.publish({ lastSentAt: Date.now(), ...(this.current.state === "retrying" ? { state: "sending", error: null } : {}) });
      } catch (e) {
        if (this.cancelled) return;
        if (e instanceof CloudError && (e.status === 404 || e.status === 409) && e.code !== "past_end") {
          // The service ended the broadcast or no longer knows it: nothing more will go up.
          this.queue.length = 0;
          this.publish({ state: "ended", error: null });
          await this.store.clear().catch(() => {});
          return;
        }
        const wait = retryWaits[Math.min(this.failures, retryWaits.length - 1)];
        this.failures += 1;
        this.publish({ state: "retrying", error: errorText(e) });
        await this.sleep(wait);
      }
    }
  }
}
