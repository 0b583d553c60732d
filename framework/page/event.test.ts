// @vitest-environment happy-dom
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import type { VelmoraIpc } from "./core";
import { emit, listen, once } from "./event";
import { jsonAnswer, loadBootstrap, settle, stubIpc } from "./testing";

let bridge: VelmoraIpc;

beforeAll(() => {
  bridge = loadBootstrap("main");
});

afterEach(() => {
  vi.unstubAllGlobals();
});

const event = (name: string, payload: unknown) => ({ t: "e", event: name, payload });

describe("listen", () => {
  it("registers with the native side and tells it to stop only when the last local listener goes", async () => {
    const sent = stubIpc();
    const got: string[] = [];
    const stopA = await listen<number>("recording-status", (e) => got.push(`a ${e.event} ${e.payload}`));
    const stopB = await listen<number>("recording-status", (e) => got.push(`b ${e.payload}`));
    bridge.deliver([event("recording-status", 1)]);

    stopA();
    stopA();
    bridge.deliver([event("recording-status", 2)]);
    stopB();
    bridge.deliver([event("recording-status", 3)]);
    await settle();

    expect(got).toEqual(["a recording-status 1", "b 1", "b 2"]);
    expect(sent.map((r) => [r.cmd, r.args])).toEqual([
      ["plugin:event|listen", { event: "recording-status" }],
      ["plugin:event|listen", { event: "recording-status" }],
      ["plugin:event|unlisten", { event: "recording-status" }],
    ]);
  });

  it("removes the local listener when the native side refuses", async () => {
    stubIpc(() => jsonAnswer("not allowed", 403));
    const handler = vi.fn();
    await expect(listen("secret", handler)).rejects.toBe("not allowed");
    bridge.deliver([event("secret", 1)]);
    expect(handler).not.toHaveBeenCalled();
  });

  it("once handles only the first event, even one that arrives before listen resolves", async () => {
    let release!: () => void;
    const sent = stubIpc(async (request) => {
      if (request.cmd === "plugin:event|listen") await new Promise<void>((r) => (release = r));
      return jsonAnswer(null);
    });
    const handler = vi.fn();
    const pending = once<string>("countdown", handler);
    bridge.deliver([event("countdown", "early"), event("countdown", "late")]);
    release();
    await pending;
    bridge.deliver([event("countdown", "later")]);
    await settle();

    expect(handler.mock.calls).toEqual([[{ event: "countdown", payload: "early" }]]);
    expect(sent.map((r) => r.cmd)).toEqual(["plugin:event|listen", "plugin:event|unlisten"]);
  });
});

describe("emit", () => {
  it.each([
    ["a payload", { remaining: 3 }, { remaining: 3 }],
    ["no payload as null", undefined, null],
  ])("sends %s", async (_name, payload, expected) => {
    const sent = stubIpc();
    await emit("countdown", payload);
    expect(sent[0]!.cmd).toBe("plugin:event|emit");
    expect(sent[0]!.args).toEqual({ event: "countdown", payload: expected });
  });
});
