/** What the injected bootstrap script puts on `window.__VELMORA_IPC__`. */
export interface VelmoraIpc {
  readonly label: string;
  invoke(cmd: string, args?: unknown, headers?: Record<string, string>): Promise<unknown>;
  transformCallback(fn: (message: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
  deliver(batch: unknown[]): void;
  addListener(event: string, fn: (event: { event: string; payload: unknown }) => void): number;
  removeListener(event: string, id: number): void;
}

declare global {
  interface Window {
    __VELMORA_IPC__?: VelmoraIpc;
    __VELMORA_IPC_LABEL__?: string;
  }
}

export type InvokeArgs = Record<string, unknown> | Uint8Array | ArrayBuffer;

export interface InvokeOptions {
  headers?: Record<string, string>;
}

const notInApp = "Not running inside the Velmora app";

/** True when the page runs inside the app, with the native side behind it. */
export function isInApp(): boolean {
  return typeof window !== "undefined" && window.__VELMORA_IPC__ !== undefined;
}

/** The bridge, or undefined in a plain browser. */
export function ipc(): VelmoraIpc | undefined {
  return typeof window === "undefined" ? undefined : window.__VELMORA_IPC__;
}

/**
 * Calls a native command. Resolves with its JSON result (null when it returns
 * nothing) or, for a binary answer, an ArrayBuffer. Rejects with the command's
 * error as the native side sent it (a message text or a record), or with a
 * message text when the request itself failed.
 */
export function invoke<T>(cmd: string, args?: InvokeArgs, options?: InvokeOptions): Promise<T> {
  const bridge = ipc();
  if (!bridge) return Promise.reject(notInApp);
  return bridge.invoke(cmd, args, options?.headers) as Promise<T>;
}

/**
 * A page-made id that native code can stream messages to, in order. Pass the
 * channel inside a command's JSON arguments; it travels as `{"$channel": id}`.
 */
export class Channel<T = unknown> {
  readonly id: number;
  #onmessage: (message: T) => void = () => {};

  constructor() {
    const bridge = ipc();
    if (!bridge) throw new Error(notInApp);
    this.id = bridge.transformCallback((message) => this.#onmessage(message as T));
  }

  set onmessage(handler: (message: T) => void) {
    this.#onmessage = handler;
  }

  get onmessage(): (message: T) => void {
    return this.#onmessage;
  }

  toJSON(): { $channel: number } {
    return { $channel: this.id };
  }
}

/** The URL under which a local file loads through the given app protocol. */
export function convertFileSrc(filePath: string, protocol = "asset"): string {
  // The program serves files over the loopback address too, because the webview's media player
  // plays only web addresses; pages get that base with the IPC object.
  const base = (globalThis as { __VELMORA_ASSET_BASE__?: string }).__VELMORA_ASSET_BASE__;
  if (protocol === "asset" && typeof base === "string" && base !== "") return base + encodeURIComponent(filePath);
  return `${protocol}://localhost/${encodeURIComponent(filePath)}`;
}
