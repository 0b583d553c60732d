// The socket through which the service says "changed": asked for with a one-time ticket, kept
// alive with "sync-ping", reconnected with a growing pause, given up for the page when the
// service doesn't offer it.
import { CloudError } from "../errors";
import { cloudRequest } from "../request";

const PING_MS = 30_000;
const DEAD_MS = 75_000;
const FIRST_RETRY_MS = 2000;
const LAST_RETRY_MS = 60_000;

export class LiveSocket {
  #socket: WebSocket | null = null;
  #connecting = false;
  #connected = false;
  #givenUp = false;
  #retry: ReturnType<typeof setTimeout> | undefined;
  #backoff = FIRST_RETRY_MS;
  #ping: ReturnType<typeof setInterval> | undefined;
  #lastHeard = 0;
  #wanted = false;

  constructor(private readonly onChange: () => void) {}

  get connected(): boolean {
    return this.#connected;
  }
  get givenUp(): boolean {
    return this.#givenUp;
  }

  start(): void {
    this.#wanted = true;
    if (this.#retry === undefined) void this.#connect();
  }

  stop(): void {
    this.#wanted = false;
    clearTimeout(this.#retry);
    this.#retry = undefined;
    this.#close();
  }

  /** The device came online or the page became visible. */
  check(): void {
    if (!this.#wanted) return;
    if (this.#socket && Date.now() - this.#lastHeard > DEAD_MS) this.#close();
    if (!this.#socket) {
      clearTimeout(this.#retry);
      this.#retry = undefined;
      this.#backoff = FIRST_RETRY_MS;
      void this.#connect();
    }
  }

  #close(): void {
    clearInterval(this.#ping);
    const socket = this.#socket;
    this.#socket = null;
    this.#connected = false;
    if (socket) {
      socket.onclose = null;
      socket.close();
    }
  }

  #later(): void {
    if (!this.#wanted || this.#retry !== undefined || this.#givenUp) return;
    this.#retry = setTimeout(() => {
      this.#retry = undefined;
      void this.#connect();
    }, this.#backoff);
    this.#backoff = Math.min(LAST_RETRY_MS, this.#backoff * 2);
  }

  async #connect(): Promise<void> {
    if (this.#givenUp || this.#connecting || this.#socket || !this.#wanted) return;
    this.#connecting = true;
    let url: string;
    try {
      url = (await cloudRequest<{ url: string }>("POST", "/v1/sync/live")).url;
    } catch (error) {
      this.#connecting = false;
      if (error instanceof CloudError && (error.status === 404 || error.status === 501)) this.#givenUp = true;
      else this.#later();
      return;
    }
    this.#connecting = false;
    let socket: WebSocket;
    try {
      socket = new WebSocket(url);
    } catch {
      this.#later();
      return;
    }
    this.#socket = socket;
    this.#lastHeard = Date.now();
    socket.onopen = () => {
      if (this.#socket !== socket) return;
      this.#connected = true;
      this.#backoff = FIRST_RETRY_MS;
      this.#lastHeard = Date.now();
      this.#ping = setInterval(() => {
        if (Date.now() - this.#lastHeard > DEAD_MS) {
          this.#close();
          this.#later();
        } else socket.send("sync-ping");
      }, PING_MS);
      this.onChange();
    };
    socket.onmessage = (event) => {
      this.#lastHeard = Date.now();
      if (event.data === "changed") this.onChange();
    };
    socket.onclose = () => {
      if (this.#socket !== socket) return;
      this.#close();
      this.#later();
    };
  }
}
