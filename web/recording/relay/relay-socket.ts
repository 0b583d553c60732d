// The relay room's socket, kept open: a keep-alive every 25 s, a probe on wake-ups, and
// reconnection with a back-off of 1 s doubling to 30 s. `finish` says a last word and keeps
// saying it for 10 s to whoever speaks up, so a device that was away still hears it.
import type { ConnectionLog } from "./connection-log";

export type SocketState = "closed" | "connecting" | "open" | "retrying";

export const socketStateText: Record<SocketState, string> = {
  closed: "Not connected",
  connecting: "Connecting…",
  open: "Connected",
  retrying: "Connection lost. Trying again…",
};

export const socketTimings = {
  keepAlive: 25_000,
  dead: 60_000,
  probeWait: 5_000,
  probeQueueLimit: 64 * 1024,
  firstRetry: 1_000,
  lastRetry: 30_000,
  finishFor: 10_000,
};

export interface RelaySocketOptions {
  url: string;
  log: ConnectionLog;
  open?: (url: string) => WebSocket;
  onOpen?: () => void;
  onMessage?: (text: string) => void;
  onBytes?: (bytes: Uint8Array) => void;
  onLost?: () => void;
  onState?: (state: SocketState) => void;
  now?: () => number;
}

export class RelaySocket {
  #o: RelaySocketOptions;
  #ws: WebSocket | null = null;
  #state: SocketState = "closed";
  #running = false;
  #backoff = socketTimings.firstRetry;
  #retry: ReturnType<typeof setTimeout> | null = null;
  #keepAlive: ReturnType<typeof setInterval> | null = null;
  #probe: ReturnType<typeof setTimeout> | null = null;
  #heard = 0;
  #final: string | null = null;
  #finishTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(options: RelaySocketOptions) {
    this.#o = options;
  }

  get state(): SocketState {
    return this.#state;
  }

  get queued(): number {
    return this.#ws?.bufferedAmount ?? 0;
  }

  #now(): number {
    return this.#o.now?.() ?? Date.now();
  }

  #setState(state: SocketState): void {
    if (this.#state === state) return;
    this.#state = state;
    this.#o.onState?.(state);
  }

  start(): void {
    if (this.#running) return;
    this.#running = true;
    this.#connect();
  }

  stop(): void {
    this.#running = false;
    this.#final = null;
    this.#clearTimers();
    if (this.#finishTimer) clearTimeout(this.#finishTimer);
    this.#finishTimer = null;
    const ws = this.#ws;
    this.#ws = null;
    if (ws) {
      ws.onclose = ws.onmessage = ws.onopen = ws.onerror = null;
      ws.close(1000);
    }
    this.#setState("closed");
  }

  /** Sends `message` now and to every later speaker for 10 s, then closes. */
  finish(message: string): void {
    this.#final = message;
    this.send(message);
    this.#finishTimer = setTimeout(() => this.stop(), socketTimings.finishFor);
  }

  send(data: string | Uint8Array): boolean {
    const ws = this.#ws;
    if (!ws || ws.readyState !== WebSocket.OPEN) return false;
    try {
      ws.send(data);
      return true;
    } catch {
      return false;
    }
  }

  /** Checks the connection is alive: a ping answered within 5 s, or a reconnection. */
  probe(): void {
    if (this.#probe) return;
    const ws = this.#ws;
    if (!ws || ws.readyState !== WebSocket.OPEN) {
      this.check();
      return;
    }
    if (this.queued > socketTimings.probeQueueLimit) {
      this.#o.log.note(`socket: probe skipped, ${Math.round(this.queued / 1024)} KiB waiting to go out`);
      return;
    }
    const since = this.#heard;
    this.send("sync-ping");
    this.#probe = setTimeout(() => {
      this.#probe = null;
      if (this.#heard === since && this.#ws === ws) {
        this.#o.log.note("socket: no answer to a probe, connecting again");
        this.#drop(ws);
      }
    }, socketTimings.probeWait);
  }

  check(): void {
    if (!this.#running) return;
    const ws = this.#ws;
    if (ws) {
      if (this.#now() - this.#heard > socketTimings.dead) this.#drop(ws);
      return;
    }
    if (this.#retry) clearTimeout(this.#retry);
    this.#retry = null;
    this.#backoff = socketTimings.firstRetry;
    this.#connect();
  }

  #clearTimers(): void {
    if (this.#retry) clearTimeout(this.#retry);
    if (this.#keepAlive) clearInterval(this.#keepAlive);
    if (this.#probe) clearTimeout(this.#probe);
    this.#retry = this.#keepAlive = this.#probe = null;
  }

  #connect(): void {
    if (!this.#running) return;
    this.#setState("connecting");
    let ws: WebSocket;
    try {
      ws = this.#o.open ? this.#o.open(this.#o.url) : new WebSocket(this.#o.url);
    } catch (error) {
      this.#o.log.note(`socket: couldn't open: ${error instanceof Error ? error.message : String(error)}`);
      this.#scheduleRetry();
      return;
    }
    ws.binaryType = "arraybuffer";
    this.#ws = ws;
    // A failure is followed by "close", which reconnects.
    ws.onerror = () => {};
    ws.onopen = () => {
      this.#heard = this.#now();
      if (this.#final !== null) {
        ws.send(this.#final);
        return;
      }
      this.#o.log.note("socket: open");
      this.#setState("open");
      this.#backoff = socketTimings.firstRetry;
      this.#keepAlive = setInterval(() => {
        if (this.#now() - this.#heard > socketTimings.dead) {
          this.#o.log.note("socket: nothing heard for 60 s, connecting again");
          this.#drop(ws);
          return;
        }
        if (this.queued > 256 * 1024) this.#o.log.note(`socket: ${Math.round(this.queued / 1024)} KiB waiting to go out`);
        this.send("sync-ping");
      }, socketTimings.keepAlive);
      this.#o.onOpen?.();
    };
    ws.onmessage = (event: MessageEvent) => {
      const now = this.#now();
      if (now - this.#heard > 30_000) this.#o.log.note(`socket: heard again after ${Math.round((now - this.#heard) / 1000)} s`);
      this.#heard = now;
      if (this.#probe) {
        clearTimeout(this.#probe);
        this.#probe = null;
      }
      if (typeof event.data === "string") {
        if (event.data === "sync-pong") return;
        if (this.#final !== null) {
          this.send(this.#final);
          return;
        }
        this.#o.onMessage?.(event.data);
      } else if (event.data instanceof ArrayBuffer && this.#final === null) {
        this.#o.onBytes?.(new Uint8Array(event.data));
      }
    };
    ws.onclose = (event: CloseEvent) => {
      if (this.#ws !== ws) return;
      this.#o.log.note(`socket: closed (${event.code}${event.reason ? ` ${event.reason}` : ""})`);
      this.#ws = null;
      this.#clearTimers();
      if (!this.#running) return;
      this.#scheduleRetry();
      this.#o.onLost?.();
    };
  }

  #drop(ws: WebSocket): void {
    ws.onclose = ws.onmessage = ws.onopen = ws.onerror = null;
    try {
      ws.close();
    } catch {
      // Already closing.
    }
    if (this.#ws !== ws) return;
    this.#ws = null;
    this.#clearTimers();
    this.#scheduleRetry();
    this.#o.onLost?.();
  }

  #scheduleRetry(): void {
    if (!this.#running || this.#retry) return;
    this.#setState("retrying");
    const wait = this.#backoff;
    this.#o.log.note(`socket: trying again in ${wait / 1000} s`);
    this.#backoff = Math.min(this.#backoff * 2, socketTimings.lastRetry);
    this.#retry = setTimeout(() => {
      this.#retry = null;
      this.#connect();
    }, wait);
  }
}
