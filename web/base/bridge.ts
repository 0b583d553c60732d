import { emit, isInApp, listen } from "../../framework/page/index";
import { ipc } from "../../framework/page/core";

// Messages between the windows' pages. Every window gets every bridge event,
// its own included; a page drops its own by the sender's label.

export type BridgeMessage =
  | "recording-status"
  | "countdown"
  | "countdown-cancel"
  | "prompter-ready"
  | "open-settings"
  | "library-changed";

interface BridgeEnvelope {
  from: string;
  payload: unknown;
}

/** This page's window label ("main", "prompter"); empty outside the app. */
export function currentWindowLabel(): string {
  return ipc()?.label ?? "";
}

/** Tells the other windows. Outside the app there are none. Never fails. */
export async function bridgeEmit(name: BridgeMessage, payload: unknown = null): Promise<void> {
  if (!isInApp()) return;
  try {
    await emit(`bridge:${name}`, { from: currentWindowLabel(), payload } satisfies BridgeEnvelope);
  } catch {
    // A page that misses a message catches up through "prompter-ready".
  }
}

/**
 * Calls `handler` with the payload of every `name` message from another
 * window. The result stops listening, also when called before the listener is
 * in place.
 */
export function bridgeListen<T = unknown>(name: BridgeMessage, handler: (payload: T) => void): () => void {
  if (!isInApp()) return () => {};
  const self = currentWindowLabel();
  let stopped = false;
  let stop: (() => void) | undefined;
  listen<BridgeEnvelope>(`bridge:${name}`, (event) => {
    const envelope = event.payload;
    if (stopped || !envelope || typeof envelope !== "object" || envelope.from === self) return;
    handler(envelope.payload as T);
  }).then(
    (unlisten) => {
      if (stopped) unlisten();
      else stop = unlisten;
    },
    (error: unknown) => console.warn(`Couldn't listen to ${name} from the other windows.`, error),
  );
  return () => {
    stopped = true;
    stop?.();
  };
}
