import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CloudError } from "./errors";
import { uploadParts, type UploadAnswer, type UploadSource } from "./upload";

// The part sender's own rules, against a stand-in cloud that records every call: what a real
// service can't force (a part read failing, an address call refused, the exact batches asked).

interface Call {
  method: string;
  path: string;
  body: unknown;
}

let calls: Call[];
let puts: { url: string; part: number; bytes: number }[];
let putAnswer: (part: number, attempt: number) => Response;
let addressSerial: number;
let inFlight: number;
let mostInFlight: number;

const json = (value: unknown, status = 200) => new Response(JSON.stringify(value), { status, headers: { "Content-Type": "application/json" } });

function address(n: number): { partNumber: number; url: string } {
  return { partNumber: n, url: `https://storage.example/p/${n}?a=${++addressSerial}` };
}

beforeEach(() => {
  calls = [];
  puts = [];
  addressSerial = 0;
  inFlight = 0;
  mostInFlight = 0;
  putAnswer = (part) => new Response(null, { status: 200, headers: { ETag: `"e${part}"` } });
  vi.stubGlobal(
    "fetch",
    vi.fn(async (input: string, init: RequestInit) => {
      const url = String(input);
      if (url.startsWith("https://storage.example/")) {
        const part = Number(/\/p\/(\d+)/.exec(url)![1]);
        const attempt = puts.filter((p) => p.part === part).length + 1;
        puts.push({ url, part, bytes: (init.body as Uint8Array).byteLength });
        inFlight++;
        mostInFlight = Math.max(mostInFlight, inFlight);
        await new Promise((resolve) => setTimeout(resolve, 2));
        inFlight--;
        return putAnswer(part, attempt);
      }
      const body = init.body === undefined ? undefined : JSON.parse(String(init.body));
      calls.push({ method: init.method ?? "GET", path: url, body });
      if (url.endsWith("/parts")) return json({ parts: (body as { partNumbers: number[] }).partNumbers.map(address) });
      if (url.endsWith("/complete")) return json({ id: "obj", key: "k", size: 0 });
      return new Response(null, { status: 204 });
    }),
  );
});
afterEach(() => vi.unstubAllGlobals());

function source(size: number, reads: number[][] = [], failAt = -1): UploadSource {
  return {
    size,
    read: async (start, end) => {
      reads.push([start, end]);
      if (start === failAt) throw new Error("disk gone");
      return new Uint8Array(end - start);
    },
  };
}

const upload = (partCount: number, partSize: number, parts: { partNumber: number; url: string }[] = []): UploadAnswer => ({
  id: "up1",
  key: "k",
  partCount,
  partSize,
  parts,
});

describe("uploadParts", () => {
  it("asks for addresses in batches of a hundred, reads each part once and holds at most three", async () => {
    const reads: number[][] = [];
    const progress: number[] = [];
    const result = await uploadParts(upload(150, 10), { source: source(1495, reads), onProgress: (done) => progress.push(done) });
    expect(result.id).toBe("obj");
    const batches = calls.filter((c) => c.path.endsWith("/parts")).map((c) => (c.body as { partNumbers: number[] }).partNumbers);
    expect(batches).toEqual([Array.from({ length: 100 }, (_, i) => i + 1), Array.from({ length: 50 }, (_, i) => i + 101)]);
    expect(reads.length).toBe(150);
    expect(reads[149]).toEqual([1490, 1495]);
    expect(mostInFlight).toBe(3);
    expect(progress[0]).toBe(0);
    expect(progress.at(-1)).toBe(1495);
    const complete = calls.find((c) => c.path.endsWith("/complete"))!.body as { parts: { partNumber: number; etag: string }[] };
    expect(complete.parts.map((p) => p.partNumber)).toEqual(Array.from({ length: 150 }, (_, i) => i + 1));
    expect(complete.parts[4]).toEqual({ partNumber: 5, etag: '"e5"' });
  });

  it("retries a part on a fresh address of its own, without reading it again", async () => {
    const reads: number[][] = [];
    putAnswer = (part, attempt) =>
      part === 2 && attempt === 1 ? new Response(null, { status: 200 }) : new Response(null, { status: 200, headers: { ETag: `"e${part}"` } });
    await uploadParts(upload(3, 4, [address(1), address(2), address(3)]), { source: source(10, reads) });
    expect(reads.filter(([start]) => start === 4).length).toBe(1);
    const asked = calls.filter((c) => c.path.endsWith("/parts")).map((c) => c.body);
    expect(asked).toEqual([{ partNumbers: [2] }]);
    const part2 = puts.filter((p) => p.part === 2).map((p) => p.url);
    expect(part2.length).toBe(2);
    expect(part2[0]).not.toBe(part2[1]);
  });

  const failures: [string, number, () => void, (e: CloudError) => void][] = [
    [
      "a part whose reading fails",
      4,
      () => undefined,
      (e) => {
        expect(e.code).toBe("upload_failed");
        expect(e.status).toBe(0);
        expect(e.message).toBe("The upload didn't finish. Check your connection and try again.");
      },
    ],
    [
      "the cloud refusing addresses",
      -1,
      () => {
        const real = globalThis.fetch;
        vi.stubGlobal(
          "fetch",
          vi.fn(async (input: string, init: RequestInit) =>
            String(input).endsWith("/parts") ? json({ error: "storage_full", message: "Full." }, 403) : real(input, init),
          ),
        );
      },
      (e) => {
        expect(e.code).toBe("storage_full");
        expect(e.status).toBe(403);
        expect(e.message).toBe("Full.");
      },
    ],
  ];
  it.each(failures)("deletes the upload after %s", async (_name, failAt, arrange, check) => {
    arrange();
    const error = await uploadParts(upload(3, 4), { source: source(10, [], failAt) }).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(CloudError);
    check(error as CloudError);
    expect(calls.at(-1)).toMatchObject({ method: "DELETE", path: "/v1/uploads/up1" });
    expect(calls.some((c) => c.path.endsWith("/complete"))).toBe(false);
  });

  it("lets a source that sends by itself carry every part, retried on fresh addresses, and stops it on cancel", async () => {
    const sent: { start: number; end: number; url: string }[] = [];
    const controller = new AbortController();
    let retried = () => {};
    const part2Retried = new Promise<void>((resolve) => (retried = resolve));
    const sending: UploadSource = {
      size: 10,
      read: async () => {
        throw new Error("a sending source is never read");
      },
      send: async (start, end, url, signal) => {
        sent.push({ start, end, url });
        if (start === 4 && sent.filter((s) => s.start === 4).length === 1) return { status: 200, etag: null };
        if (start === 4) retried();
        if (start === 8) {
          await part2Retried;
          controller.abort();
          expect(signal.aborted).toBe(true);
          throw new Error("Cancelled.");
        }
        return { status: 200, etag: `"s${start}"` };
      },
    };
    const error = (await uploadParts(upload(3, 4, [address(1), address(2), address(3)]), { source: sending, signal: controller.signal }).catch((e: unknown) => e)) as CloudError;
    expect(error.code).toBe("cancelled");
    expect(puts).toEqual([]);
    const part2 = sent.filter((s) => s.start === 4);
    expect(part2.map((s) => s.end)).toEqual([8, 8]);
    expect(part2[0]!.url).not.toBe(part2[1]!.url);
    expect(calls.at(-1)).toMatchObject({ method: "DELETE", path: "/v1/uploads/up1" });

    sent.length = 0;
    const done = await uploadParts(upload(3, 4, [address(1), address(2), address(3)]), {
      source: { ...sending, send: async (start, end, url) => (sent.push({ start, end, url }), { status: 200, etag: `"s${start}"` }) },
    });
    expect(done.id).toBe("obj");
    expect(sent.map((s) => [s.start, s.end]).sort((a, b) => a[0]! - b[0]!)).toEqual([[0, 4], [4, 8], [8, 10]]);
    const complete = calls.filter((c) => c.path.endsWith("/complete")).at(-1)!.body as { parts: { partNumber: number; etag: string }[] };
    expect(complete.parts).toEqual([{ partNumber: 1, etag: '"s0"' }, { partNumber: 2, etag: '"s4"' }, { partNumber: 3, etag: '"s8"' }]);
  });
  it("is cancelled before it begins when the signal already fired", async () => {
    const controller = new AbortController();
    controller.abort();
    const error = (await uploadParts(upload(2, 4, [address(1), address(2)]), { source: source(8), signal: controller.signal }).catch((e: unknown) => e)) as CloudError;
    expect(error.code).toBe("cancelled");
    expect(error.message).toBe("The upload was cancelled.");
    expect(puts).toEqual([]);
    expect(calls.map((c) => c.method)).toEqual(["DELETE"]);
  });
});
