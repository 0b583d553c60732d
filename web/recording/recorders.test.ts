// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import type { LibraryWriter } from "../library/backend";
import { RECORDINGS_KEY } from "../library/pending-work";
import { ensureSpaceToRecord, formatBytes } from "../library/free-space";
import { extensionForType, pickMimeType, videoTypes } from "../library/recorder/mime-types";
import type { RecorderKit } from "../library/recorder/media-recorder";
import type { MediaRecorderLike, RecorderState } from "../library/recorder/web-recorder";
import { RecordingFile, type RecordingFileDeps } from "../library/recorder/recording-file";
import { AudioRecorder, StreamRecorder } from "../library/recorder/stream-recorder";

const MiB = 1024 * 1024;

afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
});

describe("free space", () => {
  it.each([
    [900 * MiB, "Not enough free space to record. Recording needs 1.0 GB, and only 900 MB is left."],
    [1024 * MiB - 1, "Not enough free space to record. Recording needs 1.0 GB, and only 1024 MB is left."],
    [1024 * MiB, null],
    [undefined, null],
    [null, null],
  ])("with %s bytes free", async (free, refusal) => {
    const check = ensureSpaceToRecord(async () => free);
    if (refusal) await expect(check).rejects.toThrow(refusal);
    else await expect(check).resolves.toBeUndefined();
  });

  it("passes when the free space can't be read", async () => {
    await expect(ensureSpaceToRecord(() => Promise.reject(new Error("no")))).resolves.toBeUndefined();
  });

  it("says sizes in GB with one decimal from 1 GiB, else whole MB", () => {
    expect([formatBytes(0), formatBytes(499.6 * MiB), formatBytes(1024 * MiB), formatBytes(2.26 * 1024 * MiB)]).toEqual(["0 MB", "500 MB", "1.0 GB", "2.3 GB"]);
  });
});

describe("container choice", () => {
  const kit = (supported: string[]): RecorderKit => ({ kind: "ours", isTypeSupported: (type) => supported.includes(type), create: () => { throw new Error("unused"); } });
  const linux = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15";
  const chromium = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36";
  const mac = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)";

  it("tries WebM with VP8 first on the Linux WebKit webview and MP4 first elsewhere", () => {
    expect(videoTypes(linux)).toEqual(["video/webm;codecs=vp8,opus", "video/webm;codecs=vp8"]);
    expect(videoTypes(chromium)[0]).toBe("video/mp4");
    expect(videoTypes(mac)[0]).toBe("video/mp4");
  });

  it("takes the preferred type first, then the first supported of the list", () => {
    const list = ["video/mp4", "video/webm;codecs=vp8,opus", "video/webm"];
    expect(pickMimeType("video/webm", list, kit(["video/webm", "video/mp4"]))).toBe("video/webm");
    expect(pickMimeType("video/x-none", list, kit(["video/webm;codecs=vp8,opus", "video/webm"]))).toBe("video/webm;codecs=vp8,opus");
    expect(() => pickMimeType(undefined, list, kit([]))).toThrow("No supported MediaRecorder mimeType found on this device.");
    expect(() => pickMimeType(undefined, list, null)).toThrow("MediaRecorder is not available in this environment.");
  });

  it.each([
    ["video/webm;codecs=vp8,opus", "webm"],
    ["video/MP4", "mp4"],
    ["audio/mp4", "mp4"],
    ["audio/ogg;codecs=opus", "ogg"],
    ["audio/wav", "wav"],
    ["audio/webm", "webm"],
    ["video/x-matroska", "webm"],
  ])("%s is written as .%s", (type, ext) => expect(extensionForType(type)).toBe(ext));
});

/** A writer that keeps what it gets, optionally failing one write or its opening. */
function fakeLibrary(options: { failOpen?: string; failWrite?: number; writeDelayMs?: number } = {}) {
  const written: string[] = [];
  const calls: string[] = [];
  let writes = 0;
  const deps: Partial<RecordingFileDeps> = {
    keepsPending: true,
    openWriter: async (folder, name) => {
      if (options.failOpen) throw new Error(options.failOpen);
      const path = `${folder}/${name}`;
      calls.push(`open ${path}`);
      const writer: LibraryWriter = {
        write: async (blob) => {
          writes++;
          // Later chunks finish first unless the file chains them.
          await new Promise((r) => setTimeout(r, options.writeDelayMs ? options.writeDelayMs / writes : 0));
          if (writes === options.failWrite) throw new Error("disk full");
          written.push(await blob.text());
        },
        close: async () => void calls.push("close"),
      };
      return { path, writer };
    },
    finalize: async (path) => void calls.push(`finalize ${path}`),
    remove: async (path) => void calls.push(`remove ${path}`),
    freeSpace: async () => undefined,
  };
  return { deps, written, calls };
}

const pending = () => JSON.parse(localStorage.getItem(RECORDINGS_KEY) ?? "[]") as string[];

describe("RecordingFile", () => {
  it("writes chunks in order, lists the path while open, then finishes and unlists it", async () => {
    const lib = fakeLibrary({ writeDelayMs: 30 });
    const file = new RecordingFile("Recordings/Video", "a.webm", undefined, lib.deps);
    expect(await file.path()).toBe("Recordings/Video/a.webm");
    expect(pending()).toEqual(["Recordings/Video/a.webm"]);
    for (const part of ["one", "two", "three"]) file.push(new Blob([part]));
    expect(file.sizeBytes).toBe(11);
    expect(await file.finish()).toBe("Recordings/Video/a.webm");
    expect(lib.written).toEqual(["one", "two", "three"]);
    expect(lib.calls).toEqual(["open Recordings/Video/a.webm", "close", "finalize Recordings/Video/a.webm"]);
    expect(localStorage.getItem(RECORDINGS_KEY)).toBeNull();
  });

  it("after a failed write keeps what came before, reports once and names the kept file at the end", async () => {
    const lib = fakeLibrary({ failWrite: 2 });
    const problems: string[] = [];
    const file = new RecordingFile("Recordings/Video", "a.webm", (text) => problems.push(text), lib.deps);
    for (const part of ["one", "two", "three"]) file.push(new Blob([part]));
    await expect(file.finish()).rejects.toThrow("Recording stopped early (disk full). What was recorded is saved in Recordings/Video/a.webm.");
    expect(lib.written).toEqual(["one"]);
    expect(problems).toEqual(["Couldn't save the recording: disk full"]);
    expect(lib.calls).toContain("finalize Recordings/Video/a.webm");
  });

  it("names no file when its writer never opened", async () => {
    const lib = fakeLibrary({ failOpen: "Permission denied" });
    const problems: string[] = [];
    const file = new RecordingFile("Recordings/Video", "a.webm", (text) => problems.push(text), lib.deps);
    file.push(new Blob(["one"]));
    await expect(file.finish()).rejects.toThrow(/^Couldn't save the recording: Permission denied$/);
    expect(problems).toEqual(["Couldn't save the recording: Permission denied"]);
    expect(localStorage.getItem(RECORDINGS_KEY)).toBeNull();
  });

  it("checks the free space at most every 15 s and reports below 500 MiB once", async () => {
    let now = 0;
    let free = 600 * MiB;
    let asked = 0;
    const problems: string[] = [];
    const lib = fakeLibrary();
    const file = new RecordingFile("Recordings/Video", "a.webm", (text) => problems.push(text), {
      ...lib.deps,
      now: () => now,
      freeSpace: async () => (asked++, free),
    });
    const pushAt = async (ms: number) => {
      now = ms;
      file.push(new Blob(["x"]));
      await Promise.resolve();
      await Promise.resolve();
    };
    await pushAt(1000);
    await pushAt(15_000);
    expect(asked).toBe(0);
    await pushAt(15_001);
    expect(asked).toBe(1);
    free = 499 * MiB;
    await pushAt(20_000);
    expect(asked).toBe(1);
    await pushAt(30_002);
    await pushAt(45_003);
    expect(asked).toBe(3);
    expect(problems).toEqual(["Recording stopped and saved because only 499 MB of disk space is left."]);
    await file.finish();
  });
});

/** A media recorder that hands out the chunks it is given, as the webview's does. */
class ScriptedRecorder extends EventTarget implements MediaRecorderLike {
  state: RecorderState = "inactive";
  timeslice: number | undefined;
  constructor(readonly mimeType: string, private readonly chunks: string[], private readonly fail?: "stop" | "early" | "start") {
    super();
  }
  start(timeslice?: number) {
    this.state = "recording";
    this.timeslice = timeslice;
    // As ours does when a device gives nothing: the header, an error, the end, and no "start".
    if (this.fail === "start") void this.failNow();
    else queueMicrotask(() => this.dispatchEvent(new Event("start")));
  }
  /** Fails while recording, as an encoder that refuses its settings does: what was written, an error, the end. */
  async failNow() {
    this.state = "inactive";
    for (const chunk of this.chunks) this.dispatchEvent(Object.assign(new Event("dataavailable"), { data: new Blob([chunk]) }));
    this.dispatchEvent(Object.assign(new Event("error"), { error: new Error("encoder gone") }));
    this.dispatchEvent(new Event("stop"));
    await new Promise((r) => setTimeout(r, 0));
  }
  stop() {
    this.state = "inactive";
    queueMicrotask(() => {
      if (this.fail === "stop") {
        for (const chunk of this.chunks) this.dispatchEvent(Object.assign(new Event("dataavailable"), { data: new Blob([chunk]) }));
        this.dispatchEvent(Object.assign(new Event("error"), { error: new Error("encoder gone") }));
        return;
      }
      for (const chunk of [...this.chunks, ""]) this.dispatchEvent(Object.assign(new Event("dataavailable"), { data: new Blob([chunk]) }));
      this.dispatchEvent(new Event("stop"));
    });
  }
}

function scriptedKit(chunks: string[], fail?: "stop" | "early" | "start"): RecorderKit & { made: ScriptedRecorder[] } {
  const made: ScriptedRecorder[] = [];
  return {
    kind: "ours",
    made,
    isTypeSupported: (type) => type.startsWith("video/webm") || type.startsWith("audio/webm"),
    create: (_stream, options) => {
      const recorder = new ScriptedRecorder(options.mimeType!, chunks, fail);
      made.push(recorder);
      return recorder;
    },
  };
}

describe("StreamRecorder and AudioRecorder", () => {
  const stream = {} as MediaStream;

  it("writes every non-empty chunk in order into the video section and answers the result", async () => {
    const lib = fakeLibrary();
    const kit = scriptedKit(["a", "bb", "ccc"]);
    const seen: number[] = [];
    const recorder = await StreamRecorder.create({ stream, kit, folder: "Talks", baseName: "Intro", timeslice: 250, fileDeps: lib.deps, onChunk: (chunk) => seen.push(chunk.size) });
    await expect(recorder.stop()).rejects.toThrow("Recorder is not recording.");
    await recorder.start();
    expect(kit.made[0]!.timeslice).toBe(250);
    expect(recorder.state).toBe("recording");
    const result = await recorder.stop();
    expect(result).toMatchObject({ fileName: "Intro.webm", filePath: "Recordings/Video/Talks/Intro.webm", sizeBytes: 6, mimeType: "video/webm;codecs=vp8,opus" });
    expect(result.durationMs).toBeGreaterThanOrEqual(0);
    expect(lib.written).toEqual(["a", "bb", "ccc"]);
    expect(seen).toEqual([1, 2, 3]);
    expect(recorder.state).toBe("idle");
  });

  it("names a file without a name by the time, and an audio file under the audio section", async () => {
    const lib = fakeLibrary();
    const video = await StreamRecorder.create({ stream, kit: scriptedKit(["v"]), fileDeps: lib.deps });
    await video.start();
    expect((await video.stop()).filePath).toMatch(/^Recordings\/Video\/recording-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z\.webm$/);
    const audio = await AudioRecorder.create({ stream, kit: scriptedKit(["s"]), fileDeps: lib.deps });
    await expect(audio.stop()).rejects.toThrow("AudioRecorder is not running.");
    await audio.start();
    await audio.start();
    expect(audio.isRecording).toBe(true);
    const result = await audio.stop();
    expect(result.filePath).toMatch(/^Recordings\/Audio\/audio-.*\.webm$/);
    expect(result.mimeType).toBe("audio/webm;codecs=opus");
  });

  it.each([
    ["failing at the stop with nothing written", "stop", [], true],
    ["failing while recording with only a header written", "early", ["x".repeat(36)], true],
    ["failing at the stop after real media", "stop", ["x".repeat(4096)], false],
  ] as const)("%s: the stop fails with the recorder's error, the file goes only when it holds nothing", async (_, when, chunks, removed) => {
    const lib = fakeLibrary();
    const kit = scriptedKit([...chunks], when);
    const recorder = await AudioRecorder.create({ stream, kit, baseName: "Take", fileDeps: lib.deps });
    await recorder.start();
    if (when === "early") await kit.made[0]!.failNow();
    await expect(recorder.stop()).rejects.toThrow("encoder gone");
    expect(recorder.isRecording).toBe(false);
    await vi.waitFor(() => expect(lib.calls).toContain("close"));
    expect(lib.calls.includes("remove Recordings/Audio/Take.webm")).toBe(removed);
    expect(pending()).toEqual([]);
  });

  it("fails the start when the media recorder errs before it starts, and leaves no file", async () => {
    const lib = fakeLibrary();
    const problems: string[] = [];
    const recorder = await AudioRecorder.create({ stream, kit: scriptedKit(["x".repeat(36)], "start"), baseName: "Take", fileDeps: lib.deps, onProblem: (text) => problems.push(text) });
    await expect(recorder.start()).rejects.toThrow("Couldn't start the recording: encoder gone");
    expect(recorder.isRecording).toBe(false);
    await vi.waitFor(() => expect(lib.calls).toContain("remove Recordings/Audio/Take.webm"));
    expect(problems).toEqual([]);
    expect(pending()).toEqual([]);
  });
});
