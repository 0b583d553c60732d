// Whisper in a worker in Chromium, against velmora-cloud on loopback serving a small page with
// the worker's drivers and a scripted model (tests/pages/whisper-fixture.ts) under "/models/":
// a long file read window by window, the queue and its cancel, the model cache, files the worker
// can't use, and live listening from Chromium's fake microphone through the worklet.
import { execFileSync } from "node:child_process";
import { cpSync, createReadStream, existsSync, mkdirSync, mkdtempSync, rmSync, statSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve } from "node:path";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { build } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { speechRuntimeAlias, speechRuntimeAssets } from "../../web/speech/whisper/build/vite-plugin";
import { CloudService } from "../servers/cloud-service";
import { launch } from "./browser";
import { MODEL_ID, MODEL_REVISION, writeWhisperModel } from "./whisper-fixture";

const root = resolve(import.meta.dirname, "../..");
const web = join(root, "tests/out/whisper-web");
let work: string;
let models: string;
let cloud: CloudService;
let browser: Browser;

function ffmpeg(...args: string[]): void {
  execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", ...args]);
}

function media(folder: string): void {
  const speech = join(work, "speech.wav");
  execFileSync("espeak-ng", ["-w", speech, "The quick brown fox jumps over the lazy dog. Then it sleeps."]);
  // 95 seconds: a test picture, and the sentence followed by quiet.
  ffmpeg(
    ...["-f", "lavfi", "-i", "testsrc=size=160x120:rate=5:duration=95", "-i", speech],
    ...["-filter_complex", "[1:a]apad=whole_dur=95,aresample=48000[a]", "-map", "0:v", "-map", "[a]"],
    ...["-c:v", "libvpx", "-b:v", "40k", "-c:a", "libopus", "-ac", "2", "-t", "95", join(folder, "long.webm")],
  );
  ffmpeg("-f", "lavfi", "-i", "testsrc=size=160x120:rate=5:duration=3", "-c:v", "libvpx", "-an", join(folder, "silent.webm"));
  writeFileSync(join(folder, "garbage.webm"), Buffer.from(Array.from({ length: 4096 }, (_, i) => (i * 131 + 7) % 256)));
  // The fake microphone: a second of quiet, the sentence, two seconds of quiet, at 48 kHz.
  ffmpeg("-i", speech, "-af", "adelay=1000,apad=pad_dur=2", "-ar", "48000", "-ac", "1", join(work, "mic.wav"));
}

beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), "velmora-whisper-"));
  models = join(work, "models");
  writeWhisperModel(models);
  rmSync(web, { recursive: true, force: true });
  await build({
    configFile: false,
    root: join(root, "tests/pages/whisper-page"),
    base: "/",
    logLevel: "warn",
    plugins: [speechRuntimeAssets(root)],
    resolve: { alias: [speechRuntimeAlias(root)] },
    worker: { format: "es" },
    build: { outDir: web, emptyOutDir: true, assetsInlineLimit: 0, modulePreload: { polyfill: false } },
  });
  mkdirSync(join(web, "media"), { recursive: true });
  media(join(web, "media"));
  cloud = await CloudService.start({ web, args: ["--models", models] });
  browser = await launch([
    "--use-fake-ui-for-media-stream",
    "--use-fake-device-for-media-stream",
    `--use-file-for-fake-audio-capture=${join(work, "mic.wav")}`,
    "--autoplay-policy=no-user-gesture-required",
  ]);
});

afterAll(async () => {
  await browser?.close();
  await cloud?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

/** A fresh browser profile (an empty model cache) on the page. */
async function freshPage(): Promise<{ context: BrowserContext; page: Page }> {
  const context = await browser.newContext();
  const page = await context.newPage();
  page.on("pageerror", (error) => console.error("page:", error.message));
  await page.goto(`${cloud.origin}/index.html`);
  await page.waitForFunction(() => "whisper" in window);
  return { context, page };
}

interface Progress {
  step: string;
  fraction: number | null;
  totalBytes?: number;
}

/** Transcribes a file of the page's media folder; answers the transcript or the failure's message. */
function transcribe(page: Page, name: string, model?: { id: string }) {
  return page.evaluate(
    async ({ name, model }) => {
      const w = (window as any).whisper;
      const file = await (await fetch(`/media/${name}`)).blob();
      const progress: Progress[] = [];
      try {
        const record = model ? { ...w.browserWhisperModel, ...model } : undefined;
        const transcript = await w.transcribeInBrowser(file, { onProgress: (p: Progress) => progress.push(p) }, record);
        return { transcript, progress };
      } catch (error) {
        return { error: (error as Error).message, progress };
      }
    },
    { name, model },
  );
}

describe("files", () => {
  it("reads a 95-second file in windows that start at the last whole segment, with progress in order", async () => {
    const { context, page } = await freshPage();
    const asked: string[] = [];
    context.on("request", (request) => asked.push(request.url()));
    expect(await page.evaluate(() => (window as any).whisper.WHISPER_SIZE)).toBe("139 MB");
    expect(await page.evaluate(() => (window as any).whisper.whisperModelCached())).toBe(false);
    const { transcript, progress, error } = await transcribe(page, "long.webm");
    expect(error).toBeUndefined();
    // Decoding, then the download, then transcription: never back to an earlier step.
    const steps = progress.map((p) => p.step).filter((step, i, all) => step !== all[i - 1]);
    expect(steps).toEqual(["decoding", "downloading model", "transcribing"]);
    const download = progress.filter((p) => p.step === "downloading model");
    expect(download.at(-1)!.totalBytes).toBe(138_934_000);
    expect(transcript.language).toBe("en");
    expect(transcript.duration).toBeCloseTo(95, 0);
    expect(transcript.timing).toBeUndefined();
    // Each window gives "the quick brown" at its start and "fox jumps" 10 s on, drops the bracketed
    // word and the segment its end cut, and the next window starts 20 s on.
    const starts = transcript.segments.map((s: { start: number }) => s.start);
    expect(starts).toEqual([0, 10, 20, 30, 40, 50, 60, 70, 80, 90]);
    expect(transcript.segments.slice(0, 2).map((s: { text: string }) => s.text)).toEqual(["the quick brown", "fox jumps"]);
    for (const segment of transcript.segments) {
      expect(segment.end).toBeCloseTo(segment.start + 10, 5);
      for (const word of segment.words) {
        expect(word.probability).toBe(1);
        expect(word.start).toBeGreaterThanOrEqual(segment.start);
        expect(word.end).toBeGreaterThanOrEqual(word.start);
      }
    }
    const transcribing = progress.filter((p) => p.step === "transcribing").map((p) => p.fraction);
    expect(transcribing.length).toBeGreaterThanOrEqual(5);
    expect(transcribing.at(-1)).toBe(1);
    // The model, the runtime and its WebAssembly all came from our own origin.
    expect(asked.some((url) => url.endsWith("/onnx/ort-wasm-simd-threaded.wasm"))).toBe(true);
    expect(asked.some((url) => url.includes(`/models/${MODEL_ID}/resolve/${MODEL_REVISION}/onnx/encoder_model.onnx`))).toBe(true);
    expect(asked.filter((url) => !url.startsWith(`${cloud.origin}/`) && !/^(blob|data):/.test(url))).toEqual([]);
    await context.close();
  });

  it("queues a second request behind the first; cancelling the first ends its worker and the second loads from the cache", async () => {
    const { context, page } = await freshPage();
    // A load once, so the files are in the browser's cache.
    expect((await transcribe(page, "long.webm")).error).toBeUndefined();
    expect(await page.evaluate(() => (window as any).whisper.whisperModelCached())).toBe(true);
    const result = await page.evaluate(async () => {
      const w = (window as any).whisper;
      const file = await (await fetch("/media/long.webm")).blob();
      const order: string[] = [];
      const first = new AbortController();
      const second: Progress[] = [];
      const one = w.transcribeInBrowser(file, {
        signal: first.signal,
        onProgress: (p: Progress) => {
          order.push(`first ${p.step}`);
          if (p.step === "transcribing") first.abort();
        },
      });
      const two = w.transcribeInBrowser(file, {
        onProgress: (p: Progress) => {
          order.push(`second ${p.step}`);
          second.push(p);
        },
      });
      const firstError = await one.then(
        () => null,
        (error: Error) => error.message,
      );
      const transcript = await two;
      return { order, firstError, workers: w.workerState(), second, segments: transcript.segments.length };
    });
    expect(result.firstError).toBe("Transcription was cancelled.");
    // Nothing of the second ran before the first ended.
    const firstSecond = result.order.findIndex((entry) => entry.startsWith("second"));
    expect(result.order.slice(firstSecond).every((entry) => entry.startsWith("second"))).toBe(true);
    // The loading request's worker also took the cancelled one; the cancel ended it, so the second started another.
    expect(result.workers.fileStarts).toBe(2);
    expect(result.second.some((p) => p.step === "downloading model")).toBe(false);
    expect(result.segments).toBe(10);
    await context.close();
  });

  it("keeps a library recording's transcript beside it, without timing and with every word sure", async () => {
    const { context, page } = await freshPage();
    const stored = await page.evaluate(async () => {
      const w = (window as any).whisper;
      const lib = w.library();
      await lib.writeBlob("Talk.webm", await (await fetch("/media/long.webm")).blob());
      await w.transcribeRecording("Talk.webm");
      return JSON.parse(await lib.readText("Talk.webm.transcript.json"));
    });
    expect(Object.keys(stored)).toEqual(["language", "duration", "segments"]);
    expect(stored.segments).toHaveLength(10);
    expect(stored.segments[0].words.map((word: { text: string }) => word.text)).toEqual(["the", "quick", "brown"]);
    expect(stored.segments.flatMap((s: { words: { probability: number }[] }) => s.words.map((word) => word.probability))).toSatisfy((all: number[]) =>
      all.every((p) => p === 1),
    );
    await context.close();
  });

  it("removes another origin's model files from the cache after a load", async () => {
    const { context, page } = await freshPage();
    await page.evaluate(async () => {
      const cache = await caches.open("transformers-cache");
      await cache.put("http://127.0.0.2:9/models/other/file.json", new Response("{}"));
    });
    expect((await transcribe(page, "long.webm")).error).toBeUndefined();
    const keys = await page.evaluate(async () => (await (await caches.open("transformers-cache")).keys()).map((r) => r.url));
    expect(keys.length).toBeGreaterThan(0);
    expect(keys.every((url) => url.startsWith(`${cloud.origin}/models/${MODEL_ID}/`))).toBe(true);
    await context.close();
  });

  it("fails plainly on files and models it can't use, and tries a missing model again on the next request", async () => {
    const { context, page } = await freshPage();
    expect((await transcribe(page, "silent.webm")).error).toBe("This file has no sound to transcribe.");
    expect((await transcribe(page, "garbage.webm")).error).toBe("This browser can't decode this file's audio.");

    // A model that isn't placed yet: the server answers 404.
    const later = { id: "velmora-tests/placed-later" };
    const missing = await transcribe(page, "long.webm", later);
    expect(missing.error).toBeTruthy();
    expect(missing.error).not.toBe("The speech model has no tokenizer.");
    copyModel(later.id);
    expect((await transcribe(page, "long.webm", later)).error).toBeUndefined();

    const bare = { id: "velmora-tests/no-tokenizer" };
    copyModel(bare.id, { withoutTokenizer: true });
    expect((await transcribe(page, "long.webm", bare)).error).toBe("The speech model has no tokenizer.");
    await context.close();
  });
});

/** Places the scripted model under another name in the cloud's models folder. */
function copyModel(id: string, options: { withoutTokenizer?: boolean } = {}): void {
  const staging = mkdtempSync(join(work, "model-"));
  writeWhisperModel(staging, options);
  cpSync(join(staging, MODEL_ID, "resolve", MODEL_REVISION), join(models, id, "resolve", MODEL_REVISION), { recursive: true });
}

describe("threads", () => {
  it("runs one thread on a plain page and several where the page is cross-origin isolated", async () => {
    // The same build from a server that isolates its pages.
    const isolated = createServer((request, response) => {
      const path = normalize(decodeURIComponent(new URL(request.url ?? "/", "http://x").pathname));
      const file = join(web, path === "/" ? "index.html" : path);
      if (!file.startsWith(web) || !existsSync(file) || statSync(file).isDirectory()) return void response.writeHead(404).end();
      response.writeHead(200, {
        "Content-Type": extname(file) === ".html" ? "text/html" : "text/javascript",
        "Cross-Origin-Opener-Policy": "same-origin",
        "Cross-Origin-Embedder-Policy": "require-corp",
      });
      createReadStream(file).pipe(response);
    });
    await new Promise<void>((done) => isolated.listen(0, "127.0.0.1", done));
    try {
      const { context, page } = await freshPage();
      const plain = await page.evaluate(() => (window as any).whisper.runtimeThreads());
      expect(plain.threads).toBe(1);
      await page.goto(`http://127.0.0.1:${(isolated.address() as AddressInfo).port}/`);
      await page.waitForFunction(() => "whisper" in window);
      expect(await page.evaluate(() => crossOriginIsolated)).toBe(true);
      const several = await page.evaluate(() => (window as any).whisper.runtimeThreads());
      expect(several.threads).toBe(Math.max(1, Math.min(8, several.processors - 1)));
      // A machine of two processors keeps one for the page: several threads need three or more.
      expect(several.threads > 1).toBe(several.processors > 2);
      await context.close();
    } finally {
      isolated.close();
    }
  });
});

describe("live listening", () => {
  it("hears the fake microphone through the worklet and the worker, with statuses, texts and pass marks", async () => {
    const { context, page } = await freshPage();
    const heard = await page.evaluate(async () => {
      const w = (window as any).whisper;
      const statuses: (string | null)[] = [];
      const states: string[] = [];
      const partials: string[] = [];
      const finals: string[] = [];
      const errors: string[] = [];
      const recognizer = new w.WhisperRecognizer({
        onStatus: (s: string | null) => statuses.push(s),
        onStateChange: (s: string) => states.push(s),
        onPartial: (t: string) => partials.push(t),
        onFinal: (t: string) => finals.push(t),
        onError: (e: Error) => errors.push(e.message),
      });
      recognizer.setLanguage("en-US");
      await recognizer.start();
      const deadline = performance.now() + 90_000;
      while (finals.length === 0 && performance.now() < deadline) await new Promise((r) => setTimeout(r, 200));
      await recognizer.stop();
      while (states.at(-1) !== "idle" && performance.now() < deadline + 30_000) await new Promise((r) => setTimeout(r, 100));
      const passes = performance.getEntriesByName("whisper-pass").map((mark) => (mark as PerformanceMark).detail);
      return { statuses, states, partials, finals, errors, passes };
    });
    expect(heard.errors).toEqual([]);
    expect(heard.statuses[0]).toBe("Downloading the speech model, 139 MB (once)…");
    expect(heard.statuses.some((s) => s?.startsWith("Downloading the speech model, 139 MB (once)… ") && s.endsWith("%"))).toBe(true);
    expect(heard.states).toEqual(["starting", "listening", "stopping", "idle"]);
    // A pass may say as many tokens as the utterance is long: the first short pass stops early
    // (how early depends on how much sound had come when the worker got to it), later ones say the
    // whole sentence, and the final repeats the last partial.
    const sentence = "the quick brown fox jumps over lazy dogs";
    expect(heard.partials[0]!.split(" ").length).toBeGreaterThan(0);
    expect(heard.partials[0]!.split(" ").length).toBeLessThan(sentence.split(" ").length);
    expect(sentence.startsWith(heard.partials[0]! + " ")).toBe(true);
    expect(heard.partials.at(-1)).toBe(sentence);
    expect(new Set(heard.partials).size).toBe(heard.partials.length);
    expect(heard.finals[0]).toBe(heard.partials.at(-1));
    expect(heard.passes.length).toBeGreaterThan(0);
    for (const pass of heard.passes) {
      expect(pass.ms).toBeGreaterThanOrEqual(0);
      expect(pass.seconds).toBeGreaterThanOrEqual(0.5);
    }
    await context.close();
  });

  it("makes a new resampler when the sound's rate changes", async () => {
    const { context, page } = await freshPage();
    const passes = await page.evaluate(async () => {
      const w = (window as any).whisper;
      const seconds: number[] = [];
      let finals = 0;
      await new Promise<void>((done) => {
        const session = w.whisperLiveSession("en", {
          onListening: () => {
            // 1.5 s of tone at 48 kHz, then 1.5 s of tone and 1 s of quiet at 24 kHz: 4 s at 16 kHz.
            const send = (rate: number, duration: number, amplitude: number) => {
              const block = rate / 10;
              for (let at = 0; at < rate * duration; at += block) {
                const samples = new Float32Array(block);
                for (let i = 0; i < block; i++) samples[i] = amplitude * Math.sin((2 * Math.PI * 220 * (at + i)) / rate);
                session.audio(samples, rate);
              }
            };
            send(48000, 1.5, 0.3);
            send(24000, 1.5, 0.3);
            send(24000, 1, 0);
            // The stop queues behind the sound: the last pass reads all of it.
            session.stop();
          },
          onPass: (_ms: number, s: number) => seconds.push(s),
          onFinal: () => finals++,
          onStopped: () => done(),
        });
      });
      return { seconds, finals };
    });
    expect(passes.finals).toBe(1);
    // Read as 48 kHz, the 24 kHz part would shrink the utterance to 2.75 s.
    expect(Math.max(...passes.seconds)).toBeGreaterThan(3.8);
    expect(Math.max(...passes.seconds)).toBeLessThan(4.1);
    await context.close();
  });

  it("ends a session stopped during the model download with stopped and no listening", async () => {
    const { context, page } = await freshPage();
    const events = await page.evaluate(async () => {
      const w = (window as any).whisper;
      const seen: string[] = [];
      await new Promise<void>((done) => {
        const session = w.whisperLiveSession("en", {
          onModel: () => {
            if (!seen.includes("model")) session.stop();
            seen.push("model");
          },
          onListening: () => seen.push("listening"),
          onError: (message: string) => seen.push(`error ${message}`),
          onStopped: () => {
            seen.push("stopped");
            done();
          },
        });
      });
      return [...new Set(seen)];
    });
    expect(events).toEqual(["model", "stopped"]);
    await context.close();
  });
});
