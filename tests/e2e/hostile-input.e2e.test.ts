// What a page can throw at the native side: bodies it can't read safely, payloads nested far too
// deep, a body too large to take. Each call gets an error answer and the program goes on; a stack
// overflow on a command thread ends the program with one crash report.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { readdirSync } from "node:fs";
import { join } from "node:path";
import { App, until } from "./driver";

let app: App;
beforeAll(async () => {
  app = await App.start();
  await until("main", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }));
  await app.useWindow("main");
});
afterAll(async () => app?.stop());

// A call as a page's own script could make it: through the page bridge (which holds the run's
// key), or as a raw fetch to the IPC scheme (which can't). Answers the status (0 for a thrown
// error) and the text.
const hostileCall = `
  const [command, kind, size] = args;
  const deep = (n) => "[".repeat(n) + "]".repeat(n);
  const asJson = { "Content-Type": "application/json" };
  const bytesOf = (text) => new TextEncoder().encode(text);
  const raw = async (body, type) => {
    const response = await fetch("ipc://localhost/" + encodeURIComponent(command), { method: "POST", body, headers: { "Content-Type": type } });
    const text = await response.text();
    let message = text;
    try { message = JSON.parse(text); } catch {}
    return { status: response.status, text: String(message).slice(0, 200) };
  };
  const dressedUp = (size) => {
    const blob = new Blob([new Uint8Array(size).fill(7)]);
    Object.defineProperty(blob, Symbol.toStringTag, { value: "Uint8Array" });
    return blob;
  };
  try {
    switch (kind) {
      case "raw-blob": return await raw(new Blob([new Uint8Array(size).fill(7)]), "application/octet-stream");
      case "raw-json-blob": return await raw(new Blob(['{"event":"x","payload":1}']), "application/json");
      case "bridge-blob": return { status: 200, text: JSON.stringify(await ipc.invoke(command, dressedUp(size))) };
      case "deep-emit": await ipc.invoke(command, bytesOf('{"event":"x","payload":' + deep(size) + "}"), asJson); break;
      case "deep-emit-to": await ipc.invoke(command, bytesOf('{"event":"x","target":"main","payload":' + deep(size) + "}"), asJson); break;
      case "deep-args": await ipc.invoke(command, bytesOf(deep(size)), asJson); break;
      case "huge": {
        let bytes = new Uint8Array(size);
        try { await ipc.invoke(command, bytes); } finally { bytes = undefined; }
        break;
      }
    }
    return { status: 200, text: "" };
  } catch (error) {
    return { status: 0, text: typeof error === "string" ? error : String(error && error.message || error) };
  }`;

describe("hostile page input", () => {
  const deepText = "The command's arguments are nested deeper than 512 levels.";
  const notOurs = "Commands are answered only for the app's own pages.";
  const cases: { name: string; command: string; kind: string; size: number; answer: string | RegExp }[] = [
    { name: "a one-byte Blob body", command: "plugin:automation|echo", kind: "raw-blob", size: 1, answer: notOurs },
    { name: "a 1 MiB Blob body", command: "plugin:automation|echo", kind: "raw-blob", size: 1 << 20, answer: notOurs },
    { name: "a JSON Blob body", command: "plugin:event|emit", kind: "raw-json-blob", size: 0, answer: notOurs },
    // The bridge sends a Blob dressed up as bytes as JSON, never as a Blob: echo answers it.
    { name: "a Blob dressed up as bytes, through the bridge", command: "plugin:automation|echo", kind: "bridge-blob", size: 1 << 20, answer: /^\{/ },
    { name: "a 100,000-deep payload to emit", command: "plugin:event|emit", kind: "deep-emit", size: 100_000, answer: deepText },
    { name: "a 100,000-deep payload to emit_to", command: "plugin:event|emit_to", kind: "deep-emit-to", size: 100_000, answer: deepText },
    { name: "100,000-deep arguments to a command", command: "plugin:automation|echo", kind: "deep-args", size: 100_000, answer: deepText },
    { name: "a 2 GiB Uint8Array", command: "plugin:automation|echo", kind: "huge", size: 2 ** 31, answer: /larger than 512 MiB|out of memory|RangeError|Load failed/i },
  ];
  it.each(cases)("$name gets an answer, and the program goes on", async (c) => {
    const answer = await app.run<{ status: number; text: string }>(hostileCall, c.command, c.kind, c.size);
    if (typeof c.answer === "string") expect(answer.text).toBe(c.answer);
    else expect(answer.text).toMatch(c.answer);
    // Still answering, from the same page.
    expect(await app.invoke("plugin:app|version")).toBe("0.1.16");
  });

  it("a payload just inside the depth limit still arrives", async () => {
    const answer = await app.run<{ status: number; text: string }>(hostileCall, "plugin:automation|echo", "deep-args", 500);
    expect(answer).toEqual({ status: 200, text: "" });
  });

  it("a stack overflow on a command thread leaves one crash report", async () => {
    const folder = join(app.home, "data", "com.nordquill.velmora", "crash-reports");
    await app.exec("window.__VELMORA_IPC__.invoke('plugin:automation|overflow_stack'); return null;").catch(() => null);
    const status = await until("the program to end", async () => app.exitStatus(), 15000);
    expect(status).toBe(128 + 11); // ended by SIGSEGV, after the report was written
    const names = readdirSync(folder);
    expect(names).toHaveLength(1);
    expect(names[0]).toMatch(/^\d{13}-signal\.json$|^\d{13}.*\.json$/);
  });
});
