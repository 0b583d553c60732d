// @vitest-environment happy-dom
// @vitest-environment-options {"url": "https://velmora.example/"}
import { createServer, request as httpRequest, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { crashReports, startCrashReports, type CrashReport } from "./crash-reports";
import { nativeReport, pageReport } from "./crash/reports";
import { updateSettings } from "../base/settings";

const page = { origin: "https://velmora.example" };
const report = (message: string, file = "/assets/start.js"): CrashReport => ({
  kind: "error",
  type: "TypeError",
  message,
  frames: [{ fn: "go", file, line: 1, col: 2 }],
  version: "0.1.16",
  platform: "web",
  at: 1,
  count: 1,
});
const stored = () => JSON.parse(localStorage.getItem("crash.reports") ?? "null") as CrashReport[] | null;

// A tiny service: answers with the status the test sets, and records each request.
let server: Server;
let status = 200;
const received: { method: string; type: string | undefined; body: string; headers: string[] }[] = [];
beforeAll(async () => {
  server = createServer((request, response) => {
    let body = "";
    request.on("data", (chunk) => (body += chunk));
    request.on("end", () => {
      received.push({ method: request.method ?? "", type: request.headers["content-type"], body, headers: Object.keys(request.headers) });
      response.writeHead(status).end();
    });
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
});
afterAll(() => new Promise((done) => server.close(done)));

function pointFetchAt(port: number | null) {
  vi.stubGlobal("fetch", (url: string, init: RequestInit) => {
    if (port === null) return Promise.reject(new TypeError("Failed to fetch"));
    // Node's own HTTP client, so that the request reaches the loopback service as sent.
    return new Promise<Response>((done, fail) => {
      const target = new URL(url.replace("https://velmora.example", `http://127.0.0.1:${port}`));
      const sent = httpRequest(target, { method: init.method, headers: init.headers as Record<string, string> }, (answer) => {
        answer.resume();
        answer.on("end", () => done(new Response(null, { status: answer.statusCode ?? 0 })));
      });
      sent.on("error", fail);
      sent.end(init.body as string);
    });
  });
}

beforeEach(() => {
  localStorage.clear();
  crashReports.discard();
  updateSettings({ crashReports: "ask" });
  received.length = 0;
  status = 200;
  pointFetchAt((server.address() as AddressInfo).port);
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("keeping reports", () => {
  it("counts repeats, saving the raised count a second later", () => {
    vi.useFakeTimers();
    for (let i = 0; i < 10; i++) crashReports.add(report("same"));
    expect(crashReports.pending).toHaveLength(1);
    expect(crashReports.pending[0]!.count).toBe(10);
    expect(stored()![0]!.count).toBe(1);
    vi.advanceTimersByTime(1000);
    expect(stored()![0]!.count).toBe(10);
  });

  it("keeps five; a sixth is dropped, while a repeat of the five still counts", () => {
    for (let i = 0; i < 6; i++) crashReports.add(report(`failure ${i}`));
    crashReports.add(report("failure 2"));
    expect(crashReports.pending.map((r) => [r.message, r.count])).toEqual([
      ["failure 0", 1],
      ["failure 1", 1],
      ["failure 2", 2],
      ["failure 3", 1],
      ["failure 4", 1],
    ]);
  });

  it("a different first frame is a different failure", () => {
    crashReports.add(report("same", "/assets/a.js"));
    crashReports.add(report("same", "/assets/b.js"));
    expect(crashReports.pending).toHaveLength(2);
  });

  it("appends to what another window saved a moment ago", () => {
    crashReports.add(report("here"));
    localStorage.setItem("crash.reports", JSON.stringify([report("here"), report("from the prompter")]));
    crashReports.add(report("here again"));
    expect(stored()!.map((r) => r.message)).toEqual(["here", "from the prompter", "here again"]);
  });

  it('keeps nothing with "never"', () => {
    updateSettings({ crashReports: "never" });
    crashReports.add(report("x"));
    expect(crashReports.pending).toHaveLength(0);
    expect(stored()).toBeNull();
  });
});

describe("sending", () => {
  it.each([
    [200, 0, false],
    [204, 0, false],
    [400, 0, false],
    [500, 2, true],
    [null, 2, true],
  ])("an answer %s leaves %i reports, failed %s", async (answer, left, failed) => {
    crashReports.add(report("one"));
    crashReports.add(report("two"));
    if (answer === null) pointFetchAt(null);
    else status = answer;
    await crashReports.send();
    expect(crashReports.pending).toHaveLength(left);
    expect(crashReports.failed).toBe(failed);
    expect(crashReports.sending).toBe(false);
    expect(stored()?.length ?? 0).toBe(left);
  });

  it("posts the batch as plain JSON, with no token", async () => {
    crashReports.add(report("one"));
    await crashReports.send();
    expect(received).toHaveLength(1);
    expect(received[0]!.method).toBe("POST");
    expect(received[0]!.type).toBe("application/json");
    expect(received[0]!.headers).not.toContain("authorization");
    expect(JSON.parse(received[0]!.body)).toEqual({ reports: [report("one")] });
  });

  it("takes repeats that arrived while the batch was on its way with it", async () => {
    crashReports.add(report("one"));
    const sent = crashReports.send();
    crashReports.add(report("one"));
    crashReports.add(report("two"));
    await sent;
    expect(crashReports.pending.map((r) => r.message)).toEqual(["two"]);
  });
});

describe("making reports", () => {
  const context = { version: "0.1.16", platform: "linux", at: 5, page };
  const chrome = (file: string) => `TypeError: x is undefined\n    at play (${file}:10:5)\n    at async https://velmora.example/assets/b.js:3:4`;

  it.each([
    ["a string reason", "just text", null],
    ["an abort", Object.assign(new Error("stopped"), { name: "AbortError" }), null],
    ["a cloud failure", Object.assign(new Error("offline"), { name: "CloudError" }), null],
    ["a lost connection", new TypeError("Failed to fetch"), null],
    ["another site's script only", Object.assign(new Error("x"), { stack: chrome("https://ads.example/a.js").replace("https://velmora.example", "https://ads.example") }), null],
  ])("ignores %s", (_, value, expected) => {
    expect(pageReport(value, context)).toBe(expected);
  });

  it("keeps an error without a stack, with no frames", () => {
    const error = new RangeError("too far");
    error.stack = undefined;
    expect(pageReport(error, context)).toEqual({ kind: "error", type: "RangeError", message: "too far", frames: [], version: "0.1.16", platform: "linux", at: 5, count: 1 });
  });

  it.each([
    ["V8", chrome("https://velmora.example/assets/a.js?v=2"), [{ fn: "play", file: "/assets/a.js", line: 10, col: 5 }, { fn: "", file: "/assets/b.js", line: 3, col: 4 }]],
    ["WebKit", "play@app://localhost/assets/a.js:10:5\n@https://other.example/x.js:1:1\nnot a frame", [{ fn: "play", file: "/assets/a.js", line: 10, col: 5 }, { fn: "", file: "<other>", line: 1, col: 1 }]],
  ])("reads %s stacks", (_, stack, frames) => {
    const error = new TypeError("x");
    error.stack = stack;
    expect(pageReport(error, context)!.frames).toEqual(frames);
  });

  it.each([
    ["not JSON", "{", null],
    ["another kind", JSON.stringify({ kind: "oops", version: "1", at: 1 }), null],
    ["no version", JSON.stringify({ kind: "panic", at: 1 }), null],
    [
      "a panic with a relative source path",
      JSON.stringify({ at: 7, frames: [{ col: 3, file: "src/run.cpp", fn: "", line: 9 }], kind: "panic", message: "lost /home/ana/x/y", type: "panic", version: "0.1.16" }),
      { kind: "panic", type: "panic", message: "lost <path>", frames: [{ file: "src/run.cpp", fn: "", line: 9, col: 3 }], version: "0.1.16", platform: "linux", at: 7, count: 1 },
    ],
    [
      "an absolute path, and no type or numbers",
      JSON.stringify({ at: 7, frames: [{ file: "/usr/src/x.cpp", line: "9" }, "junk"], kind: "webkit", version: "0.1.16" }),
      { kind: "webkit", type: "webkit", message: "", frames: [{ file: "<other>", fn: "", line: null, col: null }, { file: "<other>", fn: "", line: null, col: null }], version: "0.1.16", platform: "linux", at: 7, count: 1 },
    ],
  ])("a native report: %s", (_, text, expected) => {
    expect(nativeReport(text, "linux")).toEqual(expected);
  });
});

describe('with "always" in the main page', () => {
  it("two failures a second apart give one send two seconds after the second, and at most three a run", async () => {
    vi.useFakeTimers();
    const sends: number[] = [];
    vi.stubGlobal("fetch", () => {
      sends.push(Date.now());
      return Promise.resolve(new Response(null, { status: 500 }));
    });
    updateSettings({ crashReports: "always" });
    const t0 = Date.now();
    startCrashReports(true);
    crashReports.add(report("first"));
    vi.advanceTimersByTime(1000);
    crashReports.add(report("second"));
    await vi.advanceTimersByTimeAsync(1999);
    expect(sends).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(sends).toEqual([t0 + 3000]);
    for (let i = 0; i < 4; i++) {
      crashReports.add(report(`more ${i}`));
      await vi.advanceTimersByTimeAsync(2000);
    }
    expect(sends).toHaveLength(3);
  });
});
