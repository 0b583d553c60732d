// The whisper model the pages run in a worker, and what the page can know of it without loading
// the worker: its size and whether the browser already holds it.

export interface WhisperModel {
  id: string;
  revision: string;
  /** The precision of each model part, keyed by the part's file name. */
  dtype: Record<string, string>;
  /** All parts together, for progress before the server says their sizes. */
  bytes: number;
}

export const browserWhisperModel: WhisperModel = {
  id: "onnx-community/whisper-base_timestamped",
  revision: "608c49e61301901684bc36cac8f74b95ff6b5a8e",
  dtype: { encoder_model: "fp32", decoder_model_merged: "q8" },
  bytes: 138_934_000,
};

/** The model's download size as the pages show it ("139 MB"). */
export const sizeText = (model: WhisperModel): string => `${Math.round(model.bytes / 1_000_000)} MB`;
export const WHISPER_SIZE = sizeText(browserWhisperModel);

/** The browser cache the model files land in. */
export const MODEL_CACHE = "transformers-cache";

/** Where this origin serves model files from. */
export const modelsBase = (origin: string = self.location.origin): string => `${origin}/models/`;

/** Whether every part of the model is already in the browser's cache. */
export async function whisperModelCached(model: WhisperModel = browserWhisperModel): Promise<boolean> {
  try {
    const cache = await caches.open(MODEL_CACHE);
    const addresses = (await cache.keys()).map((request) => request.url);
    const base = modelsBase();
    return Object.keys(model.dtype).every((key) =>
      addresses.some(
        (url) => url.startsWith(base) && url.includes(`/${model.id}/`) && url.includes(model.revision) && url.includes(`/${key}`),
      ),
    );
  } catch {
    return false;
  }
}
