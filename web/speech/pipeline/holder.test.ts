/// <reference types="node" />
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { loadPage } from "../../library/testing/load-page";
import { NodeFilesAdapter } from "../../library/testing/node-files-adapter";
import type { Transcript } from "../../library/side-files";

// The pipeline's transcriptions stand in here; each call waits for the test to answer it.
const pipeline = vi.hoisted(() => ({ transcribeRecording: vi.fn(), transcribeKeepingFillers: vi.fn() }));
vi.mock("./index", () => pipeline);

type Holder = typeof import("./holder");

let files: NodeFilesAdapter;
beforeEach(() => {
  files = new NodeFilesAdapter();
  pipeline.transcribeRecording.mockReset();
  pipeline.transcribeKeepingFillers.mockReset();
});
afterEach(() => files.dispose());

const put = (path: string, value: unknown) => {
  mkdirSync(dirname(files.abs(path)), { recursive: true });
  writeFileSync(files.abs(path), JSON.stringify(value));
};
const transcript = (text: string, timing?: "speech"): Transcript => ({
  language: "en",
  duration: 1,
  segments: [{ start: 0, end: 1, text, words: [{ start: 0, end: 1, text, probability: 1 }] }],
  ...(timing ? { timing } : {}),
});

/** A transcription that runs until the test settles it. */
function pending() {
  let settle!: { resolve: (t: Transcript) => void; reject: (e: unknown) => void };
  const calls: { path: string; options: { signal: AbortSignal; onProgress: (p: unknown) => void } }[] = [];
  const fn = (path: string, options: (typeof calls)[number]["options"]) => {
    calls.push({ path, options });
    return new Promise<Transcript>((resolve, reject) => (settle = { resolve, reject }));
  };
  return { fn, calls, settle: () => settle };
}

describe("TranscriptHolder", () => {
  it("treats fillers without fitted word times as outdated until they are remade", async () => {
    const { TranscriptHolder } = await loadPage<Holder>(files, "main", "../../speech/pipeline/holder");
    const cases: [unknown, Transcript | null, boolean][] = [
      [undefined, null, false],
      [transcript("um well"), null, true],
      [transcript("um well", "speech"), transcript("um well", "speech"), false],
      ["{damaged", null, false],
    ];
    for (const [stored, shown, outdated] of cases) {
      const media = `Recordings/Video/take-${cases.findIndex((c) => c[0] === stored)}.mp4`;
      if (stored !== undefined) put(media + ".fillers.json", stored);
      const holder = new TranscriptHolder(true);
      await holder.load(media);
      expect([holder.transcript, holder.outdated]).toEqual([shown, outdated]);
    }

    const holder = new TranscriptHolder(true);
    put("Recordings/Video/old.mp4.fillers.json", transcript("uh"));
    await holder.load("Recordings/Video/old.mp4");
    const run = pending();
    pipeline.transcribeKeepingFillers.mockImplementation(run.fn);
    const done = holder.transcribe();
    expect(holder.transcribing?.progress).toEqual({ step: "decoding", fraction: null });
    await vi.waitFor(() => expect(run.calls.length).toBe(1));
    run.calls[0]!.options.onProgress({ step: "transcribing", fraction: 0.5 });
    expect(holder.transcribing?.progress).toEqual({ step: "transcribing", fraction: 0.5 });
    run.settle().resolve(transcript("uh", "speech"));
    await done;
    expect([holder.transcript, holder.outdated, holder.transcribing]).toEqual([transcript("uh", "speech"), false, null]);
  });

  it("aborts a transcription when another recording is loaded, and drops its late result", async () => {
    const { TranscriptHolder } = await loadPage<Holder>(files, "main", "../../speech/pipeline/holder");
    put("Recordings/Video/b.mp4.transcript.json", transcript("bee"));
    const holder = new TranscriptHolder();
    await holder.load("Recordings/Video/a.mp4");
    expect(holder.transcript).toBeNull();
    const run = pending();
    pipeline.transcribeRecording.mockImplementation(run.fn);
    const done = holder.transcribe();
    await vi.waitFor(() => expect(run.calls.length).toBe(1));
    await holder.load("Recordings/Video/b.mp4");
    expect(run.calls[0]!.options.signal.aborted).toBe(true);
    run.settle().resolve(transcript("ay"));
    await done;
    expect([holder.path, holder.transcript, holder.error, holder.transcribing]).toEqual(["Recordings/Video/b.mp4", transcript("bee"), null, null]);
  });

  it("shows a failure's sentence, but not a stopped run's", async () => {
    const { TranscriptHolder } = await loadPage<Holder>(files, "main", "../../speech/pipeline/holder");
    const holder = new TranscriptHolder();
    await holder.load("Recordings/Video/a.mp4");
    pipeline.transcribeRecording.mockRejectedValueOnce(new Error("This file has no sound to transcribe."));
    await holder.transcribe();
    expect([holder.error, holder.transcribing]).toEqual(["This file has no sound to transcribe.", null]);

    const run = pending();
    pipeline.transcribeRecording.mockImplementation(run.fn);
    const done = holder.transcribe();
    await vi.waitFor(() => expect(run.calls.length).toBe(1));
    expect(holder.error).toBeNull();
    holder.stop();
    run.settle().reject(new DOMException("Transcription was cancelled.", "AbortError"));
    await done;
    expect([holder.error, holder.transcribing, holder.transcript]).toEqual([null, null, null]);
    holder.forget();
    await holder.transcribe();
    expect(pipeline.transcribeRecording).toHaveBeenCalledTimes(2);
  });
});
