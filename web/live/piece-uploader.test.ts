import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterEach, describe, expect, it, vi } from "vitest";
import { CloudError } from "../cloud/index";
import { MemoryPieceStore, PieceUploader, putPiece, type PieceService, type PieceStore, type UploadState } from "./piece-uploader";

afterEach(() => vi.useRealTimers());

/** A service whose answers the test scripts; every call is noted with the fake clock's time. */
function fakeService(failures: Array<Error | null> = []) {
  const calls: Array<{ what: string; at: number; seq?: number; bytes?: number }> = [];
  const sent: Array<{ seq: number; bytes: Uint8Array }> = [];
  const service: PieceService = {
    pieceUrl: async (seq, bytes) => {
      calls.push({ what: "url", at: Date.now(), seq, bytes });
      const failure = failures.shift();
      if (failure) throw failure;
      return `https://storage.invalid/${seq}`;
    },
    put: async (url, bytes) => {
      sent.push({ seq: Number(url.split("/").pop()), bytes });
    },
    end: async (lastSeq) => {
      calls.push({ what: "end", at: Date.now(), seq: lastSeq });
      const failure = failures.shift();
      if (failure) throw failure;
    },
  };
  return { service, calls, sent, failures };
}

function storeWith(...sizes: number[]): MemoryPieceStore {
  const store = new MemoryPieceStore();
  sizes.forEach((n, seq) => store.add(seq, new Uint8Array(n).fill(seq + 1)));
  return store;
}

const offline = () => new CloudError(0, "offline", "Velmora's cloud can't be reached.");

describe("piece uploads", () => {
  it("send in order with each piece's size, then end at the last and clear the store", async () => {
    vi.useFakeTimers();
    const { service, calls, sent } = fakeService();
    const store = storeWith(3, 5, 7);
    const states: UploadState[] = [];
    const uploader = new PieceUploader(service, store, (s) => states.push(s));
    uploader.add(0, 0); // size read from the piece
    uploader.add(1, 5);
    uploader.add(2, 0);
    expect(uploader.state.behindSeconds).toBe(6);
    uploader.finish(2);
    await vi.advanceTimersByTimeAsync(0);
    expect(sent.map((p) => [p.seq, p.bytes.length])).toEqual([
      [0, 3],
      [1, 5],
      [2, 7],
    ]);
    expect(calls.filter((c) => c.what === "url").map((c) => c.bytes)).toEqual([3, 5, 7]);
    expect(calls.at(-1)).toMatchObject({ what: "end", seq: 2 });
    expect(uploader.state).toMatchObject({ state: "done", waiting: 0, behindSeconds: 0, error: null });
    expect(store.size).toBe(0);
    expect(states.map((s) => s.waiting)).toContain(3);
  });

  it("wait 1, 2, 4, 8, then 15 s between failures in a row, retry past_end, and start over after a success", async () => {
    vi.useFakeTimers();
    const pastEnd = new CloudError(409, "past_end", "Not yet.");
    const { service, calls, failures } = fakeService([offline(), offline(), pastEnd, offline(), offline(), offline(), null]);
    const uploader = new PieceUploader(service, storeWith(1, 1));
    uploader.add(0, 1);
    await vi.advanceTimersByTimeAsync(60_000);
    const times = calls.map((c) => c.at);
    expect(times.slice(1).map((t, i) => t - times[i]!)).toEqual([1000, 2000, 4000, 8000, 15000, 15000]);
    expect(uploader.state).toMatchObject({ state: "sending", error: null, waiting: 0 });
    // A failure after the success waits 1 s again.
    failures.push(offline());
    uploader.add(1, 1);
    await vi.advanceTimersByTimeAsync(0);
    expect(uploader.state).toMatchObject({ state: "retrying", error: "Velmora's cloud can't be reached.", waiting: 1 });
    const failedAt = Date.now();
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls.at(-1)!.at - failedAt).toBe(1000);
    expect(uploader.state.state).toBe("sending");
  });

  it("a new piece or the end cuts a wait short", async () => {
    vi.useFakeTimers();
    const { service, calls } = fakeService(Array.from({ length: 5 }, offline));
    const uploader = new PieceUploader(service, storeWith(1, 1));
    uploader.add(0, 1);
    await vi.advanceTimersByTimeAsync(14_000); // four failures: now in the 8-s wait
    expect(calls).toHaveLength(4);
    uploader.add(1, 1);
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toHaveLength(5);
    uploader.finish(1);
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toHaveLength(8); // 0 and 1 sent, then the end
    expect(uploader.state.state).toBe("done");
  });

  it.each([
    ["404", new CloudError(404, "broadcast_not_found", "Gone.")],
    ["409 other than past_end", new CloudError(409, "broadcast_over", "Over.")],
  ])("a %s answer ends the upload, empties the queue and clears the store", async (_, failure) => {
    vi.useFakeTimers();
    const { service, calls } = fakeService([failure]);
    const store = storeWith(1, 1, 1);
    const uploader = new PieceUploader(service, store);
    uploader.add(0, 1);
    uploader.add(1, 1);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(uploader.state).toMatchObject({ state: "ended", waiting: 0, behindSeconds: 0 });
    expect(store.size).toBe(0);
    uploader.add(2, 1);
    uploader.finish(2);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(calls).toHaveLength(1);
  });

  it("an end the service refuses for a moment is retried; cancel stops and clears", async () => {
    vi.useFakeTimers();
    const { service, calls } = fakeService([offline()]);
    const finished = new PieceUploader(service, storeWith());
    finished.finish(-1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls.map((c) => [c.what, c.seq])).toEqual([
      ["end", -1],
      ["end", -1],
    ]);
    expect(finished.state.state).toBe("done");

    const store = storeWith(1, 1);
    const cancelled = new PieceUploader(fakeService(Array.from({ length: 9 }, offline)).service, store);
    cancelled.add(0, 1);
    await vi.advanceTimersByTimeAsync(100);
    await cancelled.cancel();
    expect(store.size).toBe(0);
  });

  // A piece stays queued, and counts as waiting, until it is up and its store has let it go;
  // the uploader is held at each step in turn, with a store the page reads and one that sends.
  it.each([
    ["read", "page"],
    ["url", "page"],
    ["put", "page"],
    ["done", "page"],
    ["url", "sending"],
    ["send", "sending"],
    ["done", "sending"],
  ] as const)("a piece held at %s (%s store) counts until it is up", async (step, kind) => {
    let release = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    const steps: string[] = [];
    const at = async (name: string) => {
      steps.push(name);
      if (name === step) await held;
    };
    const service: PieceService = {
      pieceUrl: async (seq) => (await at("url"), `https://storage.invalid/${seq}`),
      put: async () => at("put"),
      end: async () => {},
    };
    const memory = storeWith(4, 4);
    const store: PieceStore = {
      read: async (seq) => (await at("read"), memory.read(seq)),
      done: async () => at("done"),
      clear: async () => {},
      ...(kind === "sending" ? { send: async () => at("send") } : {}),
    };
    const uploader = new PieceUploader(service, store);
    uploader.add(0, 4);
    await vi.waitFor(() => expect(steps).toContain(step));
    expect(uploader.state).toMatchObject({ waiting: 1, behindSeconds: 2 });
    uploader.add(1, 4);
    expect(uploader.state).toMatchObject({ waiting: 2, behindSeconds: 4 });
    release();
    await vi.waitFor(() => expect(uploader.state).toMatchObject({ waiting: 0, behindSeconds: 0 }));
    // A store that sends its pieces itself is never read for one whose size is known.
    expect(steps.slice(0, 4)).toEqual(kind === "page" ? ["read", "url", "put", "done"] : ["url", "send", "done", "url"]);
  });

  it("a store that sends its pieces is read only for the size of a piece queued without one", async () => {
    vi.useFakeTimers();
    const { service, calls, sent } = fakeService();
    const memory = storeWith(3, 5);
    const reads: number[] = [];
    const sends: Array<[number, string]> = [];
    const store: PieceStore = {
      read: (seq) => (reads.push(seq), memory.read(seq)),
      done: (seq) => memory.done(seq),
      clear: () => memory.clear(),
      send: async (seq, url) => void sends.push([seq, url]),
    };
    const uploader = new PieceUploader(service, store);
    uploader.add(0, 0);
    uploader.add(1, 5);
    await vi.advanceTimersByTimeAsync(0);
    expect(reads).toEqual([0]);
    expect(calls.map((c) => c.bytes)).toEqual([3, 5]);
    expect(sends).toEqual([
      [0, "https://storage.invalid/0"],
      [1, "https://storage.invalid/1"],
    ]);
    expect(sent).toEqual([]);
    expect(memory.size).toBe(0);
  });

  it("a piece gone from memory says which", async () => {
    await expect(new MemoryPieceStore().read(3)).rejects.toThrow("Piece 3 is gone.");
  });
});

describe("storage puts", () => {
  let server: Server | undefined;
  afterEach(() => server?.close());

  it("carry the input's content type, and a refusal names the status", async () => {
    const seen: Array<{ type: string | undefined; bytes: number }> = [];
    server = createServer((req, res) => {
      // The page runs on another origin, as the program's pages do.
      res.setHeader("Access-Control-Allow-Origin", "*");
      if (req.method === "OPTIONS") {
        res.setHeader("Access-Control-Allow-Methods", "PUT");
        res.setHeader("Access-Control-Allow-Headers", "content-type");
        res.end();
        return;
      }
      let bytes = 0;
      req.on("data", (d: Buffer) => (bytes += d.length));
      req.on("end", () => {
        seen.push({ type: req.headers["content-type"], bytes });
        res.statusCode = req.url === "/refuse" ? 503 : 200;
        res.end();
      });
    });
    await new Promise<void>((resolve) => server!.listen(0, "127.0.0.1", resolve));
    const origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
    await putPiece(`${origin}/a`, new Uint8Array(188), "ts");
    await putPiece(`${origin}/b`, new Uint8Array(10), "web-h264");
    await expect(putPiece(`${origin}/refuse`, new Uint8Array(1), "web")).rejects.toThrow("Storage answered 503");
    expect(seen).toEqual([
      { type: "video/mp2t", bytes: 188 },
      { type: "application/octet-stream", bytes: 10 },
      { type: "application/octet-stream", bytes: 1 },
    ]);
  });
});
