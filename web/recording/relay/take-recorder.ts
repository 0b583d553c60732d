// A joined camera's own full-quality take: recorded beside the live picture while the host's
// state names this device, kept in the browser's storage, and sent over the "takes" data channel
// when the host asks ("want", from any offset), then forgotten on "got" or "drop".
import { reactive } from "../../base/reactive";
import type { RecorderKit } from "../../library/recorder/media-recorder";
import type { MediaRecorderLike } from "../../library/recorder/web-recorder";
import type { ConnectionLog } from "./connection-log";
import { TakeStore } from "./take-store";

export type TakePhase = "recording" | "ready" | "sending" | "sent" | "failed";

export interface TakeStatus {
  take: string;
  phase: TakePhase;
  sent: number;
  size: number;
}

export const takeTimings = { slice: 16_384, bufferHigh: 1024 * 1024, bufferLow: 256 * 1024, bufferWait: 250, bitsPerSecond: 8_000_000, timeslice: 1000 };

const ownTypes = ["video/mp4", "video/webm;codecs=vp8,opus", "video/webm;codecs=vp9,opus", "video/webm"];

export class TakeRecorder {
  readonly view = reactive<{ status: TakeStatus | null }>({ status: null });
  #kit: () => Promise<RecorderKit | null>;
  #log: ConnectionLog;
  #recorder: MediaRecorderLike | null = null;
  #store: TakeStore | null = null;
  #type = "";
  #channel: RTCDataChannel | null = null;
  #wanted: number | null = null;
  #sending = 0;

  constructor(kit: () => Promise<RecorderKit | null>, log: ConnectionLog) {
    this.#kit = kit;
    this.#log = log;
  }

  get recording(): boolean {
    return this.#recorder !== null;
  }

  get take(): string | null {
    return this.#store?.take ?? null;
  }

  #set(status: Partial<TakeStatus> | null): void {
    this.view.status = status === null ? null : ({ ...this.view.status!, ...status } as TakeStatus);
  }

  /** Starts recording `stream` as take `take`, in `type` when this device can, else the first it can. */
  async start(take: string, stream: MediaStream, type: string): Promise<void> {
    if (this.#store) {
      if (this.#store.take === take) return;
      await this.clear();
    }
    const store = new TakeStore(take);
    this.#store = store;
    this.#wanted = null;
    this.view.status = { take, phase: "recording", sent: 0, size: 0 };
    try {
      const kit = await this.#kit();
      const chosen = [type, ...ownTypes].find((candidate) => candidate && kit?.isTypeSupported(candidate));
      if (!kit || !chosen) throw new Error("This device can't record video.");
      if (this.#store !== store) return;
      this.#type = chosen;
      const recorder = kit.create(stream, { mimeType: chosen, videoBitsPerSecond: takeTimings.bitsPerSecond });
      this.#recorder = recorder;
      recorder.addEventListener("dataavailable", (event) => {
        const data = (event as BlobEvent).data;
        if (data && data.size > 0) void store.add(data).catch((error) => this.#failed(store, error));
      });
      recorder.addEventListener("stop", () => void this.#stopped(store));
      recorder.start(takeTimings.timeslice);
      this.#log.note(`take ${take.slice(0, 6)}: recording ${chosen}`);
    } catch (error) {
      this.#failed(store, error);
    }
  }

  #failed(store: TakeStore, error: unknown): void {
    if (this.#store !== store) return;
    this.#log.note(`take ${store.take.slice(0, 6)}: couldn't record: ${error instanceof Error ? error.message : String(error)}`);
    const recorder = this.#recorder;
    this.#recorder = null;
    if (recorder && recorder.state !== "inactive") recorder.stop();
    this.#set({ phase: "failed" });
    void store.clear().catch(() => undefined);
    this.#store = null;
  }

  async #stopped(store: TakeStore): Promise<void> {
    try {
      await store.settled();
    } catch (error) {
      this.#failed(store, error);
      return;
    }
    if (this.#store !== store || this.view.status?.phase !== "recording") return;
    this.#set({ phase: "ready", size: store.size });
    this.#log.note(`take ${store.take.slice(0, 6)}: ready, ${store.size} bytes`);
    void this.#answer();
  }

  stop(): void {
    const recorder = this.#recorder;
    this.#recorder = null;
    if (recorder && recorder.state !== "inactive") recorder.stop();
  }

  setChannel(channel: RTCDataChannel): void {
    if (this.#channel && this.#channel !== channel) this.#channel.close();
    this.#abortSend();
    this.#channel = channel;
    channel.binaryType = "arraybuffer";
    channel.bufferedAmountLowThreshold = takeTimings.bufferLow;
    channel.addEventListener("message", (event: MessageEvent) => {
      if (this.#channel !== channel || typeof event.data !== "string") return;
      let message: Record<string, unknown>;
      try {
        message = JSON.parse(event.data) as Record<string, unknown>;
      } catch {
        return;
      }
      this.#onMessage(message);
    });
    channel.addEventListener("close", () => {
      if (this.#channel !== channel) return;
      this.#channel = null;
      this.#abortSend();
    });
  }

  #abortSend(): void {
    this.#sending++;
    if (this.view.status?.phase === "sending") this.#set({ phase: "ready" });
  }

  #onMessage(message: Record<string, unknown>): void {
    const take = message["take"];
    if (typeof take !== "string" || take.length < 1 || take.length > 64) return;
    const mine = this.#store?.take === take;
    switch (message["t"]) {
      case "want": {
        const from = message["from"];
        if (!Number.isSafeInteger(from) || (from as number) < 0) return;
        if (!mine) {
          this.#send({ t: "none", take });
          return;
        }
        this.#wanted = from as number;
        void this.#answer();
        return;
      }
      case "got":
        if (!mine) return;
        this.#log.note(`take ${take.slice(0, 6)}: saved on the other device`);
        void this.#forget("sent");
        return;
      case "drop":
        if (!mine) return;
        this.#log.note(`take ${take.slice(0, 6)}: dropped by the other device`);
        void this.#forget(null);
        return;
      default:
        return;
    }
  }

  async #forget(phase: "sent" | null): Promise<void> {
    const store = this.#store;
    this.stop();
    this.#store = null;
    this.#wanted = null;
    this.#abortSend();
    if (phase) this.#set({ phase, sent: this.view.status?.size ?? 0 });
    else this.view.status = null;
    await store?.clear().catch(() => undefined);
  }

  #send(message: Record<string, unknown>): boolean {
    const channel = this.#channel;
    if (channel?.readyState !== "open") return false;
    try {
      channel.send(JSON.stringify(message));
      return true;
    } catch {
      return false;
    }
  }

  /** Sends the file from the asked offset, when it is ready and asked for. */
  async #answer(): Promise<void> {
    const store = this.#store;
    const channel = this.#channel;
    if (!store || this.#wanted === null || this.view.status?.phase !== "ready" || channel?.readyState !== "open") return;
    const attempt = ++this.#sending;
    const size = store.size;
    let at = Math.min(this.#wanted, size);
    this.#wanted = null;
    const current = () => this.#sending === attempt && this.#channel === channel && channel.readyState === "open";
    this.#send({ t: "file", take: store.take, size, type: this.#type, from: at });
    this.#set({ phase: "sending", sent: at });
    try {
      while (at < size) {
        if (!current()) return;
        if (channel.bufferedAmount > takeTimings.bufferHigh) {
          await new Promise<void>((resume) => {
            const timer = setTimeout(resume, takeTimings.bufferWait);
            channel.addEventListener("bufferedamountlow", () => (clearTimeout(timer), resume()), { once: true });
          });
          continue;
        }
        const end = Math.min(size, at + takeTimings.slice);
        const bytes = await store.read(at, end);
        if (!current()) return;
        channel.send(bytes);
        at = end;
        this.#set({ sent: at });
      }
      if (!current()) return;
      this.#send({ t: "done", take: store.take });
      this.#log.note(`take ${store.take.slice(0, 6)}: sent`);
    } catch (error) {
      if (!current()) return;
      this.#log.note(`take ${store.take.slice(0, 6)}: couldn't send: ${error instanceof Error ? error.message : String(error)}`);
      this.#set({ phase: "ready" });
    }
  }

  /** The recorded file not yet sent, for saving on this device. */
  async unsent(): Promise<{ blob: Blob; type: string } | null> {
    const phase = this.view.status?.phase;
    if (!this.#store || (phase !== "ready" && phase !== "sending")) return null;
    return { blob: await this.#store.file(this.#type), type: this.#type };
  }

  async clear(): Promise<void> {
    await this.#forget(null);
  }
}
