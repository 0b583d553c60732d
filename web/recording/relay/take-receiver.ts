// A joined camera's own full-quality take, received over its "takes" data channel into a sink
// beside the recording it replaces. One request per camera at a time; a dropped channel resumes
// with "want" from the bytes already got; silence for 3 minutes fails the transfer.
import type { ConnectionLog } from "./connection-log";

export type TransferState = "waiting" | "receiving" | "saving" | "done" | "failed";

export interface Transfer {
  take: string;
  camera: string;
  /** The host's recording the take replaces. */
  path: string;
  state: TransferState;
  got: number;
  size: number;
  why?: string;
  result?: string;
}

export interface TakeSink {
  write(bytes: Uint8Array): Promise<void>;
  finish(): Promise<string>;
  abort(): Promise<void>;
}

export interface TakeReceiverDeps {
  open(path: string, type: string): Promise<TakeSink>;
  log: ConnectionLog;
  onChange(): void;
  onStart?(transfer: Transfer): void;
  onDone?(transfer: Transfer): void;
  onFailed?(transfer: Transfer): void;
  now?: () => number;
}

export const transferQuietLimit = 180_000;

export const takeTexts = {
  changed: "The camera's recording changed while it was being sent.",
  cantSave: "Couldn't save the camera's recording: {why}",
  tooMuch: "The camera sent more data than expected.",
  partial: "Only part of the camera's recording arrived.",
  none: "The camera has no recording of its own for this take.",
  quiet: "The camera's recording didn't arrive.",
  left: "The camera left before its recording arrived.",
  ended: "The session ended before the camera's recording arrived.",
};

interface Live {
  transfer: Transfer;
  opened: boolean;
  sink: TakeSink | null;
  writes: Promise<void>;
  heard: number;
}

const isTake = (v: unknown): v is string => typeof v === "string" && v.length >= 1 && v.length <= 64;
const isOffset = (v: unknown): v is number => Number.isSafeInteger(v) && (v as number) >= 0;

export class TakeReceiver {
  #d: TakeReceiverDeps;
  #live = new Map<string, Live>();
  #channels = new Map<string, RTCDataChannel>();
  /** The take each camera is asked for now. */
  #asked = new Map<string, string>();

  constructor(deps: TakeReceiverDeps) {
    this.#d = deps;
  }

  #now(): number {
    return this.#d.now?.() ?? Date.now();
  }

  get transfers(): Transfer[] {
    return [...this.#live.values()].map((live) => ({ ...live.transfer }));
  }

  /** Expects `take` from `camera`, to replace the recording at `path`. */
  expect(take: string, camera: string, path: string): void {
    if (this.#live.has(take)) return;
    this.#live.set(take, { transfer: { take, camera, path, state: "waiting", got: 0, size: -1 }, opened: false, sink: null, writes: Promise.resolve(), heard: this.#now() });
    this.#d.onChange();
    this.#askNext(camera);
  }

  setChannel(camera: string, channel: RTCDataChannel): void {
    const old = this.#channels.get(camera);
    if (old && old !== channel) old.close();
    this.#channels.set(camera, channel);
    channel.binaryType = "arraybuffer";
    channel.addEventListener("open", () => {
      this.#asked.delete(camera);
      this.#askNext(camera);
    });
    channel.addEventListener("close", () => {
      if (this.#channels.get(camera) !== channel) return;
      this.#channels.delete(camera);
      this.#asked.delete(camera);
      for (const live of this.#live.values()) if (live.transfer.camera === camera && live.transfer.state === "receiving") live.transfer.state = "waiting";
      this.#d.onChange();
    });
    channel.addEventListener("message", (event: MessageEvent) => {
      if (this.#channels.get(camera) !== channel) return;
      if (typeof event.data === "string") void this.#onText(camera, event.data);
      else if (event.data instanceof ArrayBuffer) this.#onBytes(camera, new Uint8Array(event.data));
    });
    if (channel.readyState === "open") this.#askNext(camera);
  }

  /** Tells the guest its take was discarded. */
  drop(camera: string, take: string): void {
    this.#sendTo(camera, { t: "drop", take });
  }

  #sendTo(camera: string, message: Record<string, unknown>): boolean {
    const channel = this.#channels.get(camera);
    if (channel?.readyState !== "open") return false;
    try {
      channel.send(JSON.stringify(message));
      return true;
    } catch {
      return false;
    }
  }

  #askNext(camera: string): void {
    if (this.#asked.has(camera)) return;
    const next = [...this.#live.values()].find((l) => l.transfer.camera === camera && (l.transfer.state === "waiting" || l.transfer.state === "receiving"));
    if (!next) return;
    if (this.#sendTo(camera, { t: "want", take: next.transfer.take, from: next.transfer.got })) {
      this.#asked.set(camera, next.transfer.take);
      this.#d.log.note(`take ${next.transfer.take.slice(0, 6)}: asked from byte ${next.transfer.got}`);
    }
  }

  #current(camera: string): Live | null {
    const take = this.#asked.get(camera);
    return take ? (this.#live.get(take) ?? null) : null;
  }

  async #onText(camera: string, text: string): Promise<void> {
    let message: Record<string, unknown>;
    try {
      message = JSON.parse(text) as Record<string, unknown>;
    } catch {
      return;
    }
    if (typeof message !== "object" || message === null || !isTake(message["take"])) return;
    const live = this.#current(camera);
    if (!live || live.transfer.take !== message["take"]) return;
    live.heard = this.#now();
    const transfer = live.transfer;
    switch (message["t"]) {
      case "file": {
        const { size, from, type } = message;
        if (!isOffset(size) || !isOffset(from) || typeof type !== "string" || type.length > 100) return;
        if (from !== transfer.got || (transfer.size >= 0 && transfer.size !== size)) return this.#fail(live, takeTexts.changed);
        transfer.size = size;
        if (!live.opened) {
          // Bytes may follow at once: they queue behind the opening.
          live.opened = true;
          live.writes = this.#d.open(transfer.path, type).then(
            (sink) => {
              if (this.#live.get(transfer.take) !== live || transfer.state === "failed") {
                void sink.abort();
                throw new Error(takeTexts.ended);
              }
              live.sink = sink;
              this.#d.onStart?.({ ...transfer });
            },
            (error: unknown) => {
              void this.#fail(live, takeTexts.cantSave.replace("{why}", error instanceof Error ? error.message : String(error)));
              throw error;
            },
          );
          live.writes.catch(() => undefined);
        }
        transfer.state = "receiving";
        this.#d.onChange();
        return;
      }
      case "done": {
        if (transfer.state !== "receiving" || transfer.got !== transfer.size) return this.#fail(live, takeTexts.partial);
        transfer.state = "saving";
        this.#d.onChange();
        try {
          await live.writes;
          transfer.result = await live.sink!.finish();
        } catch (error) {
          return this.#fail(live, takeTexts.cantSave.replace("{why}", error instanceof Error ? error.message : String(error)));
        }
        transfer.state = "done";
        this.#d.log.note(`take ${transfer.take.slice(0, 6)}: saved, ${transfer.size} bytes`);
        this.#sendTo(camera, { t: "got", take: transfer.take });
        this.#asked.delete(camera);
        this.#d.onChange();
        this.#d.onDone?.({ ...transfer });
        this.#askNext(camera);
        return;
      }
      case "none":
        return this.#fail(live, takeTexts.none);
      default:
        return;
    }
  }

  #onBytes(camera: string, bytes: Uint8Array): void {
    const live = this.#current(camera);
    if (!live || live.transfer.state !== "receiving") return;
    live.heard = this.#now();
    const transfer = live.transfer;
    if (transfer.got + bytes.length > transfer.size) {
      void this.#fail(live, takeTexts.tooMuch);
      return;
    }
    transfer.got += bytes.length;
    const copy = bytes.slice();
    live.writes = live.writes.then(() => live.sink!.write(copy));
    this.#d.onChange();
    // A failed write fails the transfer when "done" waits for it; later writes are skipped.
    live.writes.catch(() => undefined);
  }

  async #fail(live: Live, why: string): Promise<void> {
    const transfer = live.transfer;
    if (transfer.state === "done" || transfer.state === "failed") return;
    transfer.state = "failed";
    transfer.why = why;
    this.#d.log.note(`take ${transfer.take.slice(0, 6)}: failed: ${why}`);
    const sink = live.sink;
    live.sink = null;
    // A write still queued finds no sink and stops the chain.
    live.writes = Promise.reject(new Error(why));
    live.writes.catch(() => undefined);
    if (this.#asked.get(transfer.camera) === transfer.take) this.#asked.delete(transfer.camera);
    this.#d.onChange();
    this.#d.onFailed?.({ ...transfer });
    await sink?.abort().catch(() => undefined);
    this.#askNext(transfer.camera);
  }

  /** Fails transfers that heard nothing for 3 minutes. */
  check(): void {
    const now = this.#now();
    for (const live of this.#live.values()) {
      const state = live.transfer.state;
      if ((state === "waiting" || state === "receiving") && now - live.heard > transferQuietLimit) void this.#fail(live, takeTexts.quiet);
    }
  }

  /** Fails the open transfers of a camera that left. */
  cameraLeft(camera: string): void {
    for (const live of this.#live.values()) if (live.transfer.camera === camera) void this.#fail(live, takeTexts.left);
    this.#channels.get(camera)?.close();
    this.#channels.delete(camera);
  }

  /** Ends everything: open transfers fail. */
  clear(): void {
    for (const live of this.#live.values()) void this.#fail(live, takeTexts.ended);
    for (const channel of this.#channels.values()) channel.close();
    this.#channels.clear();
    this.#asked.clear();
  }
}
