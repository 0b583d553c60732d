// @vitest-environment happy-dom
// The page's drivers against a stand-in worker: only a stand-in can crash on cue, and the idle
// rule needs a clock the test controls. The real worker is driven in tests/pages.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { WorkerMessage, WorkerRequest } from "./protocol";

class StandInWorker extends EventTarget {
  static all: StandInWorker[] = [];
  requests: WorkerRequest[] = [];
  terminated = false;
  constructor() {
    super();
    StandInWorker.all.push(this);
  }
  postMessage(request: WorkerRequest): void {
    this.requests.push(request);
  }
  terminate(): void {
    this.terminated = true;
  }
  answer(message: WorkerMessage): void {
    this.dispatchEvent(new MessageEvent("message", { data: message }));
  }
  crash(message = ""): void {
    this.dispatchEvent(new ErrorEvent("error", { message, cancelable: true }));
  }
}

const latest = () => StandInWorker.all.at(-1)!;
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

let drivers: typeof import("./drivers");
beforeEach(async () => {
  StandInWorker.all = [];
  vi.stubGlobal("Worker", StandInWorker);
  vi.resetModules();
  drivers = await import("./drivers");
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const transcript = { language: "en", duration: 1, segments: [] };

describe("the file driver", () => {
  it.each([
    ["the crash's own message", "Out of memory", "Out of memory"],
    ["a plain sentence when the crash has none", "", "Whisper stopped unexpectedly."],
  ])("fails a crashed request with %s, ends the worker and starts a new one for the next", async (_, message, text) => {
    const first = drivers.transcribeInBrowser(new Blob(["a"]));
    await settle();
    const crashed = latest();
    crashed.crash(message);
    await expect(first).rejects.toThrow(text);
    expect(crashed.terminated).toBe(true);
    const second = drivers.transcribeInBrowser(new Blob(["b"]));
    await settle();
    expect(latest()).not.toBe(crashed);
    latest().answer({ type: "done", transcript });
    await expect(second).resolves.toEqual(transcript);
  });

  it("turns worker messages into progress, refuses an already-cancelled request, and names the worker's sentences", async () => {
    const aborted = new AbortController();
    aborted.abort();
    await expect(drivers.transcribeInBrowser(new Blob(["a"]), { signal: aborted.signal })).rejects.toThrow("Transcription was cancelled.");
    const progress: unknown[] = [];
    const run = drivers.transcribeInBrowser(new Blob(["a"]), { onProgress: (p) => progress.push(p) });
    await settle();
    const worker = latest();
    expect(worker.requests[0]).toMatchObject({ type: "transcribe", language: null });
    worker.answer({ type: "decoding", fraction: 0.5 });
    worker.answer({ type: "model", loaded: 0, total: 0 });
    worker.answer({ type: "model", loaded: 50, total: 200 });
    worker.answer({ type: "progress", fraction: 0.25 });
    worker.answer({ type: "error", message: "This file has no sound to transcribe." });
    await expect(run).rejects.toThrow("This file has no sound to transcribe.");
    expect(progress).toEqual([
      { step: "decoding", fraction: null },
      { step: "decoding", fraction: 0.5 },
      { step: "downloading model", fraction: null, totalBytes: 0 },
      { step: "downloading model", fraction: 0.25, totalBytes: 200 },
      { step: "transcribing", fraction: 0.25 },
    ]);
  });

  it("ends the worker after three quiet minutes, and not while requests keep coming", async () => {
    vi.useFakeTimers();
    const run = drivers.transcribeInBrowser(new Blob(["a"]));
    await vi.advanceTimersByTimeAsync(0);
    const worker = latest();
    worker.answer({ type: "done", transcript });
    await run;
    await vi.advanceTimersByTimeAsync(179_000);
    const again = drivers.transcribeInBrowser(new Blob(["b"]));
    await vi.advanceTimersByTimeAsync(0);
    expect(latest()).toBe(worker);
    worker.answer({ type: "done", transcript });
    await again;
    await vi.advanceTimersByTimeAsync(179_999);
    expect(worker.terminated).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(worker.terminated).toBe(true);
  });
});

describe("the live driver", () => {
  it("passes on its own session's events, ends once on a crash, and idles the worker when no session is left", async () => {
    vi.useFakeTimers();
    const seen: string[] = [];
    const callbacks = (name: string) => ({
      onModel: (loaded: number, total: number) => seen.push(`${name} model ${loaded}/${total}`),
      onListening: () => seen.push(`${name} listening`),
      onPartial: (text: string) => seen.push(`${name} partial ${text}`),
      onFinal: (text: string) => seen.push(`${name} final ${text}`),
      onPass: (ms: number, seconds: number) => seen.push(`${name} pass ${ms} ${seconds}`),
      onError: (message: string) => seen.push(`${name} error ${message}`),
      onStopped: () => seen.push(`${name} stopped`),
    });
    const one = drivers.whisperLiveSession("en", callbacks("one"));
    const two = drivers.whisperLiveSession("fr", callbacks("two"));
    const worker = latest();
    expect(StandInWorker.all).toHaveLength(1);
    const [listenOne, listenTwo] = worker.requests as Extract<WorkerRequest, { type: "listen" }>[];
    expect(listenOne).toMatchObject({ type: "listen", language: "en" });
    expect(listenTwo!.id).not.toBe(listenOne!.id);
    worker.answer({ type: "live", id: listenOne!.id, event: { type: "model", loaded: 5, total: 10 } });
    worker.answer({ type: "live", id: listenTwo!.id, event: { type: "listening" } });
    worker.answer({ type: "live", id: listenOne!.id, event: { type: "pass", ms: 40, seconds: 1.5 } });
    worker.answer({ type: "live", id: listenOne!.id, event: { type: "stopped" } });
    worker.answer({ type: "live", id: listenOne!.id, event: { type: "partial", text: "late" } });
    one.audio(new Float32Array(4), 48000); // after its end: not sent
    one.stop();
    two.audio(new Float32Array(4), 44100);
    two.stop();
    two.stop();
    expect(worker.requests.slice(2)).toEqual([
      { type: "audio", id: listenTwo!.id, samples: new Float32Array(4), rate: 44100 },
      { type: "stop", id: listenTwo!.id },
    ]);
    worker.crash();
    worker.crash();
    expect(seen).toEqual([
      "one model 5/10",
      "two listening",
      "one pass 40 1.5",
      "one stopped",
      "two error Whisper stopped unexpectedly.",
      "two stopped",
    ]);
    expect(worker.terminated).toBe(true);

    const three = drivers.whisperLiveSession("en", callbacks("three"));
    const fresh = latest();
    expect(fresh).not.toBe(worker);
    const listenThree = fresh.requests[0] as Extract<WorkerRequest, { type: "listen" }>;
    three.stop();
    fresh.answer({ type: "live", id: listenThree.id, event: { type: "stopped" } });
    await vi.advanceTimersByTimeAsync(179_999);
    expect(fresh.terminated).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(fresh.terminated).toBe(true);
  });
});
