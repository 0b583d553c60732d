// Test support: runs the injected bootstrap in the test's window and stands in
// for the native side's ipc scheme with a stubbed fetch.
import { vi } from "vitest";
import bootstrapSource from "./bootstrap.js?raw";
import type { VelmoraIpc } from "./core";

export function loadBootstrap(label: string): VelmoraIpc {
  window.__VELMORA_IPC_LABEL__ = label;
  // The bootstrap keeps the fetch it finds; this one reaches whatever fetch a test stubs later.
  new Function("fetch", bootstrapSource)((...args: Parameters<typeof fetch>) => globalThis.fetch(...args));
  return window.__VELMORA_IPC__!;
}

export interface SentRequest {
  url: string;
  /** The command name, decoded from the URL. */
  cmd: string;
  method: string;
  headers: Headers;
  body: unknown;
  /** The body parsed as JSON (only for JSON requests). */
  args: unknown;
}

export type Answer = (request: SentRequest) => Response | Promise<Response>;

export function jsonAnswer(value: unknown, status = 200): Response {
  return new Response(value === undefined ? "" : JSON.stringify(value), {
    status,
    headers: { "Content-Type": "application/json" },
  });
}

/** Replaces fetch; every request is recorded in the returned list. */
export function stubIpc(answer: Answer = () => jsonAnswer(null)): SentRequest[] {
  const sent: SentRequest[] = [];
  vi.stubGlobal(
    "fetch",
    vi.fn(async (input: string, init: RequestInit) => {
      const url = String(input);
      const headers = new Headers(init.headers);
      const request: SentRequest = {
        url,
        cmd: decodeURIComponent(url.replace("ipc://localhost/", "")),
        method: init.method ?? "GET",
        headers,
        body: init.body,
        args: headers.get("Content-Type") === "application/json" ? JSON.parse(String(init.body)) : undefined,
      };
      sent.push(request);
      return answer(request);
    }),
  );
  return sent;
}

/** Lets queued promise callbacks and zero-delay timers run. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0));
}
