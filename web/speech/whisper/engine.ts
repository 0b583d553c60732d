// The whisper model inside the worker: loading it (one load at a time, a failed one forgotten),
// language detection, a file's 30-second windows and a live pass. Files come only from this
// origin's "/models/"; the runtime's WebAssembly files only from this origin's build.
import type { Transcript, TranscriptSegment } from "../../library/side-files";
import { LoadProgress, type LoadNotice } from "./load-progress";
import { MODEL_CACHE, modelsBase, type WhisperModel } from "./model";
import { threadCount } from "./protocol";
import { cleanText } from "./segmenter";
import { advanceWindow, buildSegments, SAMPLES_PER_FRAME, WINDOW_FRAMES, type TokenRules } from "./windows";

type Library = typeof import("@huggingface/transformers");
type Tensor = import("@huggingface/transformers").Tensor;

import { NO_TOKENIZER } from "./engine-texts";
const RATE = 16000;

interface GenerationSettings {
  is_multilingual?: boolean | null;
  lang_to_id?: Record<string, number> | null;
  decoder_start_token_id?: number;
  no_timestamps_token_id?: number;
  eos_token_id?: number | number[];
}

interface Tokenizer {
  decode(tokens: number[], options?: { skip_special_tokens?: boolean }): string;
}

interface Processor {
  (audio: Float32Array): Promise<{ input_features: Tensor }>;
  tokenizer?: Tokenizer | null;
}

interface Generator {
  generation_config: GenerationSettings;
  generate(options: Record<string, unknown>): Promise<unknown>;
  (inputs: Record<string, unknown>): Promise<{ logits: Tensor }>;
}

export interface LoadedModel {
  library: Library;
  model: Generator;
  processor: Processor;
  tokenizer: Tokenizer;
  rules: TokenRules;
  multilingual: boolean;
  languages: Record<string, number>;
}

let library: Promise<Library> | null = null;
/** Addresses the library fetched whole over the network (not from the browser's cache). */
const downloaded = new Set<string>();

// The library asks whether a tokenizer exists under the revision "main" whatever revision it
// loads; our "/models/" holds only the pinned revision, so such asks go there.
const pins = new Map<string, string>();
function pinned(url: string): string {
  for (const [main, revision] of pins) if (url.startsWith(main)) return revision + url.slice(main.length);
  return url;
}
function pin(model: WhisperModel): void {
  const base = `${modelsBase(self.location.origin)}${model.id}/resolve/`;
  pins.set(`${base}main/`, `${base}${model.revision}/`);
}

function runtime(): Promise<Library> {
  library ??= import("@huggingface/transformers").then((lib) => {
    const { env } = lib;
    const origin = self.location.origin;
    env.allowLocalModels = false;
    env.allowRemoteModels = true;
    env.remoteHost = modelsBase(origin);
    env.remotePathTemplate = "{model}/resolve/{revision}/";
    env.useBrowserCache = true;
    env.cacheKey = MODEL_CACHE;
    env.useWasmCache = false;
    env.fetch = (input: string | URL, init?: RequestInit) => {
      const url = pinned(String(input));
      // A ranged ask is the library checking that a file exists, not a download.
      if (!new Headers(init?.headers).has("Range")) downloaded.add(url);
      return fetch(url, init);
    };
    const wasm = env.backends.onnx.wasm;
    if (wasm) {
      wasm.wasmPaths = { mjs: `${origin}/onnx/ort-wasm-simd-threaded.mjs`, wasm: `${origin}/onnx/ort-wasm-simd-threaded.wasm` };
      wasm.numThreads = threadCount(self.crossOriginIsolated === true, navigator.hardwareConcurrency);
      wasm.proxy = false;
    }
    return lib;
  });
  return library;
}

/** The thread count the runtime was set to in this worker. */
export async function runtimeThreads(): Promise<number> {
  return (await runtime()).env.backends.onnx.wasm?.numThreads ?? 1;
}

const keyOf = (model: WhisperModel) => `${model.id}@${model.revision}`;
let loading: { key: string; promise: Promise<LoadedModel>; listeners: Set<(notice: LoadNotice) => void> } | null = null;

/** Drops every cached file that another origin's "/models/" put in the model cache. */
async function forgetOtherOrigins(): Promise<void> {
  try {
    const cache = await caches.open(MODEL_CACHE);
    for (const request of await cache.keys()) {
      if (new URL(request.url).origin !== self.location.origin) await cache.delete(request);
    }
  } catch {
    // The cache is a convenience: a model that loaded stays loaded.
  }
}

async function hasTokenizer(model: WhisperModel): Promise<boolean> {
  const base = `${modelsBase(self.location.origin)}${model.id}/resolve/${model.revision}/`;
  const answers = await Promise.all(
    ["tokenizer.json", "tokenizer_config.json"].map((name) =>
      fetch(base + name, { headers: { Range: "bytes=0-0" } }).then(
        (answer) => {
          void answer.body?.cancel();
          return answer.ok;
        },
        () => true,
      ),
    ),
  );
  return answers.every(Boolean);
}

async function load(model: WhisperModel, notify: (notice: LoadNotice) => void): Promise<LoadedModel> {
  const lib = await runtime();
  pin(model);
  const options = { revision: model.revision, progress_callback: notify };
  const [generator, processor] = await Promise.all([
    lib.WhisperForConditionalGeneration.from_pretrained(model.id, { ...options, device: "wasm", dtype: model.dtype as never }),
    lib.AutoProcessor.from_pretrained(model.id, options).catch(async (error: unknown) => {
      // Without its tokenizer files the library fails with a bare type error: say what is missing.
      throw (await hasTokenizer(model)) ? error : new Error(NO_TOKENIZER);
    }),
  ]);
  const tokenizer = (processor as unknown as Processor).tokenizer;
  if (!tokenizer) throw new Error(NO_TOKENIZER);
  const settings = (generator as unknown as Generator).generation_config;
  const eos = Array.isArray(settings.eos_token_id) ? settings.eos_token_id[0]! : settings.eos_token_id!;
  const rules: TokenRules = {
    timestampBegin: settings.no_timestamps_token_id! + 1,
    endOfText: eos,
    special: (token) => token >= eos,
    decode: (tokens) => tokenizer.decode(tokens, { skip_special_tokens: false }),
  };
  await forgetOtherOrigins();
  return {
    library: lib,
    model: generator as unknown as Generator,
    processor: processor as unknown as Processor,
    tokenizer,
    rules,
    multilingual: settings.is_multilingual === true,
    languages: settings.lang_to_id ?? {},
  };
}

/** The model, loading it once; `onProgress` hears the download as (loaded, total) bytes. */
export function loadModel(model: WhisperModel, onProgress: (loaded: number, total: number) => void): Promise<LoadedModel> {
  const base = `${modelsBase(self.location.origin)}${model.id}/resolve/${model.revision}/`;
  const progress = new LoadProgress(model.bytes, onProgress, (file) => downloaded.has(base + file));
  const listener = (notice: LoadNotice) => progress.notice(notice);
  if (loading && loading.key === keyOf(model)) {
    loading.listeners.add(listener);
    return loading.promise.finally(() => loading?.listeners.delete(listener));
  }
  const listeners = new Set([listener]);
  const entry = {
    key: keyOf(model),
    listeners,
    promise: load(model, (notice) => listeners.forEach((each) => each(notice))),
  };
  loading = entry;
  entry.promise.then(
    () => listeners.clear(),
    () => {
      // A failed load is forgotten, so the next request tries again.
      if (loading === entry) loading = null;
    },
  );
  return entry.promise;
}

const tensorOf = (lib: Library, tokens: number[]) => new lib.Tensor("int64", BigInt64Array.from(tokens.map(BigInt)), [1, tokens.length]);

/** The language the model hears in these features ("en" for a model without languages). */
async function detectLanguage(loaded: LoadedModel, features: Tensor): Promise<string> {
  const entries = Object.entries(loaded.languages);
  if (!loaded.multilingual || entries.length === 0) return "en";
  const start = loaded.model.generation_config.decoder_start_token_id!;
  const { logits } = await loaded.model({ input_features: features, decoder_input_ids: tensorOf(loaded.library, [start]) });
  const scores = logits.data as Float32Array;
  const vocabulary = logits.dims[logits.dims.length - 1]!;
  const last = scores.length - vocabulary;
  let best = entries[0]!;
  for (const entry of entries) if (scores[last + entry[1]]! > scores[last + best[1]]!) best = entry;
  return best[0].replace(/^<\|/, "").replace(/\|>$/, "");
}

const knows = (loaded: LoadedModel, language: string) => `<|${language}|>` in loaded.languages;

function languageOptions(loaded: LoadedModel, language: string): Record<string, unknown> {
  return loaded.multilingual ? { language, task: "transcribe" } : {};
}

const round2 = (value: number) => Math.round(value * 100) / 100;

/** A whole file's samples (16 kHz mono) as a transcript, reading it in 30-second windows. */
export async function transcribeSamples(loaded: LoadedModel, samples: Float32Array, onFraction: (fraction: number) => void): Promise<Transcript> {
  const frames = Math.ceil(samples.length / SAMPLES_PER_FRAME);
  const segments: TranscriptSegment[] = [];
  let language: string | null = null;
  for (let e = 0; e < frames; ) {
    const windowFrames = Math.min(WINDOW_FRAMES, frames - e);
    const slice = samples.subarray(e * SAMPLES_PER_FRAME, (e + WINDOW_FRAMES) * SAMPLES_PER_FRAME);
    const { input_features } = await loaded.processor(slice);
    language ??= await detectLanguage(loaded, input_features);
    const output = (await loaded.model.generate({
      inputs: input_features,
      ...languageOptions(loaded, language),
      return_timestamps: true,
      return_token_timestamps: true,
      num_frames: Math.ceil(windowFrames / 2),
      max_new_tokens: 440,
    })) as { sequences: Tensor; token_timestamps: Tensor };
    const prompt = loaded.multilingual ? 3 : 1;
    const sequence = (output.sequences.tolist() as bigint[][])[0]!.map(Number).slice(prompt);
    const times = (output.token_timestamps.tolist() as number[][])[0]!.slice(prompt);
    const { kept, offset, frames: advance } = advanceWindow(sequence, loaded.rules, windowFrames);
    segments.push(...buildSegments(kept, times.slice(offset, offset + kept.length), e / 100, loaded.rules));
    e += advance;
    onFraction(Math.min(1, e / frames));
  }
  return { language: language ?? "en", duration: round2(samples.length / RATE), segments };
}

/** One live pass over the current utterance: its text, cleaned as the live engine cleans it. */
export async function transcribeLive(loaded: LoadedModel, samples: Float32Array, language: string): Promise<string> {
  const { input_features } = await loaded.processor(samples);
  const spoken = loaded.multilingual && !knows(loaded, language) ? await detectLanguage(loaded, input_features) : language;
  const output = (await loaded.model.generate({
    inputs: input_features,
    ...languageOptions(loaded, spoken),
    return_timestamps: false,
    max_new_tokens: Math.floor((samples.length / RATE) * 5) + 10,
  })) as Tensor;
  const tokens = (output.tolist() as bigint[][])[0]!.map(Number);
  return cleanText(loaded.tokenizer.decode(tokens, { skip_special_tokens: true }));
}
