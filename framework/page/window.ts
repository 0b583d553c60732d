import { invoke, ipc } from "./core";
import { listen, type UnlistenFn } from "./event";

export interface CloseRequestedEvent {
  /** Keeps the window open. */
  preventDefault(): void;
}

const closeRequested = "window-close-requested";

/** A window of the app, named by its label. */
export class WindowHandle {
  constructor(readonly label: string) {}

  #call<T = void>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    return invoke<T>(`plugin:window|${cmd}`, { label: this.label, ...args });
  }

  show(): Promise<void> {
    return this.#call("show");
  }

  hide(): Promise<void> {
    return this.#call("hide");
  }

  /** Asks the window to close; a page listening with onCloseRequested decides. */
  close(): Promise<void> {
    return this.#call("close");
  }

  /** Closes the window at once, without asking its page. */
  destroy(): Promise<void> {
    return this.#call("destroy");
  }

  setFocus(): Promise<void> {
    return this.#call("set_focus");
  }

  unminimize(): Promise<void> {
    return this.#call("unminimize");
  }

  isVisible(): Promise<boolean> {
    return this.#call<boolean>("is_visible");
  }

  setTitle(title: string): Promise<void> {
    return this.#call("set_title", { title });
  }

  title(): Promise<string> {
    return this.#call<string>("title");
  }

  /**
   * Runs `handler` when the user (or a `close()` call) asks this window to
   * close. The window is destroyed after the handler has finished unless it
   * called `preventDefault()`. A handler that fails does not keep the window
   * open, so a broken page can still be closed.
   */
  onCloseRequested(handler: (event: CloseRequestedEvent) => void | Promise<void>): Promise<UnlistenFn> {
    return listen(closeRequested, async () => {
      let prevented = false;
      try {
        await handler({
          preventDefault() {
            prevented = true;
          },
        });
      } catch (error) {
        console.error("Close request handler failed:", error);
      }
      if (prevented) return;
      try {
        await this.destroy();
      } catch (error) {
        console.error("Closing the window failed:", error);
      }
    });
  }
}

/**
 * Calls `handler` with the label of every window of the app that is destroyed
 * from now on (closed by the user or by a page). The result stops listening.
 */
export function onWindowDestroyed(handler: (label: string) => void): Promise<UnlistenFn> {
  return listen<{ label?: unknown }>("window-destroyed", (event) => {
    const label = event.payload?.label;
    if (typeof label === "string") handler(label);
  });
}

/** The window this page is shown in (label "" outside the app). */
export function currentWindow(): WindowHandle {
  return new WindowHandle(ipc()?.label ?? "");
}

export function getWindow(label: string): WindowHandle {
  return new WindowHandle(label);
}
