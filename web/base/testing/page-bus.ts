// Test support: several pages, each with its own IPC object and its own copy
// of the page modules, on one stand-in for the native event bus. Like the real
// one it delivers every emitted event to every page that listens, the sender
// included.
import { vi } from "vitest";
import bootstrapSource from "../../../framework/page/bootstrap.js?raw";
import type { VelmoraIpc } from "../../../framework/page/core";

export interface FakePage {
  label: string;
  ipc: VelmoraIpc;
  /** Commands this page sent, other than event registration. */
  sent: { cmd: string; args: unknown }[];
  /** Imports a module as this page sees it. */
  load<T>(path: string): Promise<T>;
}

export class PageBus {
  readonly pages: FakePage[] = [];
  #listening = new Map<FakePage, Set<string>>();

  /** Makes a page: runs the injected bootstrap for `label` with its own fetch to this bus. */
  page(label: string): FakePage {
    const fakeWindow: Record<string, unknown> = { __VELMORA_IPC_LABEL__: label };
    const page = { label, sent: [] } as unknown as FakePage;
    const fetch = async (url: string, init: RequestInit) => {
      const cmd = decodeURIComponent(String(url).replace("ipc://localhost/", ""));
      const args = JSON.parse(String(init.body)) as Record<string, unknown>;
      const events = this.#listening.get(page)!;
      if (cmd === "plugin:event|listen") events.add(String(args["event"]));
      else if (cmd === "plugin:event|unlisten") events.delete(String(args["event"]));
      else if (cmd === "plugin:event|emit") this.deliver(String(args["event"]), args["payload"]);
      else page.sent.push({ cmd, args });
      return new Response("null", { status: 200, headers: { "Content-Type": "application/json" } });
    };
    new Function("window", "fetch", bootstrapSource)(fakeWindow, fetch);
    page.ipc = fakeWindow["__VELMORA_IPC__"] as VelmoraIpc;
    this.#listening.set(page, new Set());
    page.load = async <T>(path: string) => {
      vi.resetModules();
      vi.doMock("../../../framework/page/core", async (original) => {
        const real = await original<typeof import("../../../framework/page/core")>();
        return {
          ...real,
          isInApp: () => true,
          ipc: () => page.ipc,
          invoke: (cmd: string, args?: unknown) => page.ipc.invoke(cmd, args),
        };
      });
      const module = (await import(/* @vite-ignore */ path)) as T;
      vi.doUnmock("../../../framework/page/core");
      return module;
    };
    this.pages.push(page);
    return page;
  }

  /** What the native side does with an emitted event: every listening page gets it. */
  deliver(event: string, payload: unknown): void {
    queueMicrotask(() => {
      for (const page of this.pages) {
        if (this.#listening.get(page)!.has(event)) page.ipc.deliver([{ t: "e", event, payload }]);
      }
    });
  }
}
