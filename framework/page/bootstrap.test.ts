// @vitest-environment happy-dom
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { Channel, invoke } from "./core";
import type { VelmoraIpc } from "./core";
import { jsonAnswer, loadBootstrap, stubIpc } from "./testing";
import bootstrapSource from "./bootstrap.js?raw";

let bridge: VelmoraIpc;

beforeAll(() => {
  bridge = loadBootstrap("main");
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("bootstrap", () => {
  it("keeps the first bridge and its registrations when injected again", () => {
    const seen: unknown[] = [];
    const id = bridge.transformCallback((m) => seen.push(m));
    const again = loadBootstrap("other");
    expect(again).toBe(bridge);
    expect(again.label).toBe("main");
    again.deliver([{ t: "c", id, m: "still here" }]);
    expect(seen).toEqual(["still here"]);
    expect(Object.keys(window)).not.toContain("__VELMORA_IPC__");
    expect(() => {
      (window as { __VELMORA_IPC__?: unknown }).__VELMORA_IPC__ = {};
    }).toThrow();
  });
});

describe("invoke request", () => {
  const bytes = new Uint8Array([0, 1, 2, 250, 255]);
  const cases: Array<{
    name: string;
    cmd: string;
    args?: Parameters<typeof invoke>[1];
    headers?: Record<string, string>;
    url: string;
    type: string;
    body: unknown;
    extra?: Record<string, string>;
  }> = [
    {
      name: "JSON arguments",
      cmd: "library_list",
      args: { folder: "a b/ü", depth: 2 },
      url: "ipc://localhost/library_list",
      type: "application/json",
      body: '{"folder":"a b/ü","depth":2}',
    },
    {
      name: "no arguments as an empty record",
      cmd: "plugin:window|show",
      url: "ipc://localhost/plugin%3Awindow%7Cshow",
      type: "application/json",
      body: "{}",
    },
    {
      name: "raw Uint8Array",
      cmd: "write_chunk",
      args: bytes,
      url: "ipc://localhost/write_chunk",
      type: "application/octet-stream",
      body: bytes,
    },
    {
      name: "raw ArrayBuffer with extra headers",
      cmd: "write_chunk",
      args: bytes.buffer,
      headers: { "X-Offset": "4096", "X-Path": "a%20b" },
      url: "ipc://localhost/write_chunk",
      type: "application/octet-stream",
      body: bytes.buffer,
      extra: { "X-Offset": "4096", "X-Path": "a%20b" },
    },
  ];

  it.each(cases)("sends $name", async ({ cmd, args, headers, url, type, body, extra }) => {
    const sent = stubIpc();
    await invoke(cmd, args, headers ? { headers } : undefined);
    expect(sent).toHaveLength(1);
    const request = sent[0]!;
    expect(request.url).toBe(url);
    expect(request.method).toBe("POST");
    expect(request.headers.get("Content-Type")).toBe(type);
    // Bytes go out as they are, never copied into JSON or base64.
    expect(request.body).toBe(body);
    for (const [name, value] of Object.entries(extra ?? {})) expect(request.headers.get(name)).toBe(value);
  });

  it("carries a channel inside JSON arguments as its id", async () => {
    const sent = stubIpc();
    const channel = new Channel<number>();
    await invoke("start_export", { project: "p1", onProgress: channel });
    expect(sent[0]!.args).toEqual({ project: "p1", onProgress: { $channel: channel.id } });
  });
});

describe("invoke answer", () => {
  const resolves: Array<[string, () => Response, unknown]> = [
    ["JSON value", () => jsonAnswer({ files: ["a", "b"], n: 2 }), { files: ["a", "b"], n: 2 }],
    ["JSON with a charset", () => new Response("[1,2]", { headers: { "Content-Type": "application/json; charset=utf-8" } }), [1, 2]],
    ["empty JSON body as null", () => jsonAnswer(undefined), null],
  ];

  it.each(resolves)("resolves %s", async (_name, answer, expected) => {
    stubIpc(answer);
    await expect(invoke("cmd")).resolves.toEqual(expected);
  });

  it("resolves a binary answer as an ArrayBuffer of its bytes", async () => {
    stubIpc(() => new Response(new Uint8Array([9, 8, 7]), { headers: { "Content-Type": "application/octet-stream" } }));
    const result = await invoke<ArrayBuffer>("read_chunk");
    expect(result).toBeInstanceOf(ArrayBuffer);
    expect([...new Uint8Array(result)]).toEqual([9, 8, 7]);
  });

  const rejects: Array<[string, () => Response, unknown]> = [
    ["a JSON message", () => jsonAnswer("No such project", 400), "No such project"],
    ["a JSON record", () => jsonAnswer({ kind: "NotAllowed", message: "denied" }, 403), { kind: "NotAllowed", message: "denied" }],
    ["a text error", () => new Response("plain failure", { status: 500, headers: { "Content-Type": "text/plain" } }), "plain failure"],
    ["JSON that does not parse, as its text", () => new Response("{oops", { status: 500, headers: { "Content-Type": "application/json" } }), "{oops"],
    ["a success status other than 200", () => new Response("", { status: 204 }), "cmd failed with status 204"],
  ];

  it.each(rejects)("rejects with %s", async (_name, answer, expected) => {
    stubIpc(answer);
    await expect(invoke("cmd")).rejects.toEqual(expected);
  });

  it("rejects a network failure with its message text", async () => {
    vi.stubGlobal("fetch", vi.fn(async () => Promise.reject(new TypeError("Load failed"))));
    await expect(invoke("cmd")).rejects.toBe("Load failed");
  });
});

describe("deliver", () => {
  it("delivers a 10,000-message batch to each channel in order, synchronously", () => {
    const a = new Channel<number>();
    const b = new Channel<{ n: number }>();
    const gotA: number[] = [];
    const gotB: number[] = [];
    a.onmessage = (m) => gotA.push(m);
    b.onmessage = (m) => gotB.push(m.n);
    const batch: unknown[] = [];
    for (let i = 0; i < 10_000; i++) {
      batch.push(i % 3 === 0 ? { t: "c", id: b.id, m: { n: i } } : { t: "c", id: a.id, m: i });
      if (i === 5000) batch.push({ t: "c", id: 987654, m: "nobody" }, { t: "e", event: "nobody-listens", payload: 1 });
    }
    bridge.deliver(batch);
    const all = Array.from({ length: 10_000 }, (_, i) => i);
    expect(gotA).toEqual(all.filter((i) => i % 3 !== 0));
    expect(gotB).toEqual(all.filter((i) => i % 3 === 0));
  });

  it("calls event listeners in registration order and goes on past a throwing one", () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const log: string[] = [];
    const channel = new Channel<string>();
    channel.onmessage = (m) => log.push(`channel ${m}`);
    const ids = [
      bridge.addListener("tick", (e) => log.push(`first ${String(e.payload)}`)),
      bridge.addListener("tick", (e) => {
        log.push(`second ${String(e.payload)}`);
        throw new Error("listener broke");
      }),
      bridge.addListener("other", (e) => log.push(`other ${e.event}`)),
      bridge.addListener("tick", (e) => log.push(`third ${String(e.payload)}`)),
    ];
    bridge.deliver([
      { t: "e", event: "tick", payload: 1 },
      { t: "e", event: "other", payload: null },
      { t: "c", id: channel.id, m: "after" },
      { t: "e", event: "tick", payload: 2 },
    ]);
    expect(log).toEqual([
      "first 1",
      "second 1",
      "third 1",
      "other other",
      "channel after",
      "first 2",
      "second 2",
      "third 2",
    ]);
    expect(errors).toHaveBeenCalledTimes(2);

    bridge.removeListener("tick", ids[1]!);
    log.length = 0;
    bridge.deliver([{ t: "e", event: "tick", payload: 3 }]);
    expect(log).toEqual(["first 3", "third 3"]);
  });

  it("skips a listener removed by an earlier one and holds back one added meanwhile", () => {
    const errors = vi.spyOn(console, "error");
    const log: string[] = [];
    let laterId = 0;
    bridge.addListener("close-all", () => {
      log.push("first");
      bridge.removeListener("close-all", laterId);
      bridge.addListener("close-all", (e) => log.push(`added ${String(e.payload)}`));
    });
    laterId = bridge.addListener("close-all", () => log.push("removed"));
    bridge.deliver([{ t: "e", event: "close-all", payload: 1 }]);
    expect(log).toEqual(["first"]);
    expect(errors).not.toHaveBeenCalled();
  });

  it("drops a once callback after its first message", () => {
    const seen: unknown[] = [];
    const id = bridge.transformCallback((m) => seen.push(m), true);
    bridge.deliver([
      { t: "c", id, m: 1 },
      { t: "c", id, m: 2 },
    ]);
    expect(seen).toEqual([1]);
  });
});

describe("the run's IPC key", () => {
  it("stays inside the bridge, and goes only with bodies the native side can read", async () => {
    const sent: { headers: Record<string, string>; body: unknown }[] = [];
    const ownFetch = async (_url: string, init: RequestInit) => {
      sent.push({ headers: { ...(init.headers as Record<string, string>) }, body: init.body });
      return jsonAnswer(null);
    };
    const page: Record<string, unknown> = { __VELMORA_IPC_LABEL__: "main", __VELMORA_IPC_KEY__: "k-123" };
    new Function("window", "fetch", bootstrapSource)(page, ownFetch);
    expect(Object.keys(page)).not.toContain("__VELMORA_IPC_KEY__");
    const ipc = page["__VELMORA_IPC__"] as VelmoraIpc;

    // A fetch replaced after the bridge was made never sees a request.
    const catcher = vi.fn(ownFetch);
    vi.stubGlobal("fetch", catcher);
    const dressedUp = new Blob([new Uint8Array([1])]);
    Object.defineProperty(dressedUp, Symbol.toStringTag, { value: "Uint8Array" });
    const bytes = new Uint8Array([1, 2, 3]);
    await ipc.invoke("a", dressedUp);
    await ipc.invoke("b", bytes);
    await ipc.invoke("c", bytes.buffer, { "X-Ipc-Key": "forged" });
    expect(catcher).not.toHaveBeenCalled();
    expect(sent.map((r) => [r.headers["Content-Type"], r.headers["X-Ipc-Key"]])).toEqual([
      ["application/json", "k-123"],
      ["application/octet-stream", "k-123"],
      ["application/octet-stream", "k-123"],
    ]);
    expect(typeof sent[0]!.body).toBe("string"); // a Blob is never sent as it is
    expect(sent[1]!.body).toBe(bytes);
  });
});
