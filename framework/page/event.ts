import { invoke, ipc } from "./core";

export interface EventMessage<T> {
  event: string;
  payload: T;
}

export type EventHandler<T> = (event: EventMessage<T>) => void;
export type UnlistenFn = () => void;

// Local listeners per event name. The native side is told to stop sending an
// event only when the last local listener of it goes, so one unlisten cannot
// silence the other listeners of the same event in this page.
const localCounts = new Map<string, number>();

function countUp(event: string): void {
  localCounts.set(event, (localCounts.get(event) ?? 0) + 1);
}

/** Returns true when no local listener of `event` is left. */
function countDown(event: string): boolean {
  const left = (localCounts.get(event) ?? 1) - 1;
  if (left > 0) {
    localCounts.set(event, left);
    return false;
  }
  localCounts.delete(event);
  return true;
}

/**
 * Calls `handler` for every `event` that reaches this page. Resolves once the
 * native side delivers the event here; the result removes the listener.
 */
export async function listen<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const bridge = ipc();
  if (!bridge) throw "Not running inside the Velmora app";
  const id = bridge.addListener(event, (message) => handler(message as EventMessage<T>));
  countUp(event);
  try {
    await invoke("plugin:event|listen", { event });
  } catch (error) {
    bridge.removeListener(event, id);
    countDown(event);
    throw error;
  }
  let removed = false;
  return () => {
    if (removed) return;
    removed = true;
    bridge.removeListener(event, id);
    if (countDown(event)) invoke("plugin:event|unlisten", { event }).catch(() => {});
  };
}

/** Like `listen`, but only for the first `event` to arrive. */
export async function once<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  let fired = false;
  let unlisten: UnlistenFn | undefined;
  unlisten = await listen<T>(event, (message) => {
    if (fired) return;
    fired = true;
    unlisten?.();
    handler(message);
  });
  // The event may have arrived before `listen` resolved.
  if (fired) unlisten();
  return unlisten;
}

/** Sends `event` to every window of the app, this one included. */
export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke("plugin:event|emit", { event, payload: payload === undefined ? null : payload });
}
