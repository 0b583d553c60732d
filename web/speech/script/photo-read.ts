// Reading printed or handwritten pages from photos on this device: the
// recogniser runs in a worker of the page, and only its language data is
// downloaded, once per language, from the cloud service.
import { del, get, set } from "idb-keyval";
import { cloudOrigin } from "../../base/origin";
import { t } from "../../i18n/index";
import { joinPages, pageParagraphs, type PhotoLine } from "./photo-layout";
import { preparePhoto } from "./photo-prepare";
import { onlyBrowser } from "./photo-words";
import type { ScriptBlock } from "./model";

export type PhotoProgress =
  | { step: "model"; fraction: number | null; bytes: number }
  | { step: "page"; page: number; pages: number; fraction: number | null };

export interface ReadPhotosOptions {
  /** The recogniser's language code ("eng", "fra", …). */
  language: string;
  signal?: AbortSignal;
  onProgress?: (progress: PhotoProgress) => void;
}

const dataVersion = "1.0.0";
export const cacheFolder = `velmora-ocr/${dataVersion}`;
const expectedBytes = 2_952_873;

/** Where the language data is downloaded from. */
export function languageDataFolder(code: string): string {
  return `${cloudOrigin()}/models/npm/@tesseract.js-data/${code}@${dataVersion}/4.0.0_best_int`;
}

export const languageDataKey = (code: string) => `${cacheFolder}/${code}.traineddata`;

const cancelled = () => new Error(t("Reading the photos was cancelled."));

// The smallest module that uses a SIMD instruction (an i8x16.splat in a function).
const simdProbe = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 10, 1, 8, 0, 65, 0, 253, 15, 253, 98, 11]);

export function hasWasmSimd(): boolean {
  try {
    return typeof WebAssembly !== "undefined" && WebAssembly.validate(simdProbe);
  } catch {
    return false;
  }
}

const isGzip = (bytes: Uint8Array) => bytes.length > 2 && bytes[0] === 0x1f && bytes[1] === 0x8b;

/**
 * The language data, from the store or downloaded and stored. Only gzip data of
 * the announced length is kept, so a proxy's page or a cut download never
 * poisons later reads. Answers whether the data is in the store now.
 */
async function languageData(code: string, signal: AbortSignal | undefined, onProgress: ReadPhotosOptions["onProgress"]): Promise<boolean> {
  const key = languageDataKey(code);
  try {
    if ((await get(key)) !== undefined) return true;
  } catch {
    // No store here: download and let the engine fetch it itself.
  }
  let response: Response;
  try {
    response = await fetch(`${languageDataFolder(code)}/${code}.traineddata.gz`, { signal });
  } catch (error) {
    if (signal?.aborted) throw cancelled();
    throw new Error(t("Couldn't download the text reader. Velmora downloads it once, the first time you read a photo. Connect to the internet and try again."), { cause: error });
  }
  if (!response.ok) throw new Error(t("Couldn't download the text reader (error {status}). Try again later.", [response.status]));
  const announced = Number(response.headers.get("content-length")) || 0;
  const total = announced || expectedBytes;
  onProgress?.({ step: "model", fraction: 0, bytes: total });
  const chunks: Uint8Array[] = [];
  let received = 0;
  try {
    const reader = response.body!.getReader();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      chunks.push(value);
      received += value.length;
      onProgress?.({ step: "model", fraction: Math.min(1, received / total), bytes: total });
    }
  } catch (error) {
    if (signal?.aborted) throw cancelled();
    throw new Error(t("Couldn't download the text reader. Velmora downloads it once, the first time you read a photo. Connect to the internet and try again."), { cause: error });
  }
  const bytes = new Uint8Array(received);
  let at = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, at);
    at += chunk.length;
  }
  if (!isGzip(bytes) || (announced && received !== announced)) {
    throw new Error(t("Couldn't download the text reader. Velmora downloads it once, the first time you read a photo. Connect to the internet and try again."));
  }
  try {
    await set(key, bytes);
    return true;
  } catch {
    return false;
  }
}

interface PageResult {
  lines: PhotoLine[];
  letters: number;
  confidence: number;
}

interface RecognisedLine {
  text: string;
  confidence: number;
  bbox: PhotoLine["bbox"];
  baseline?: PhotoLine["baseline"] & { has_baseline?: boolean };
}
interface RecognisedPage {
  blocks: { paragraphs: { lines: RecognisedLine[] }[] }[] | null;
}

/** The lines of a recognised page in reading order, with how many letters they hold and how sure the recogniser is of them. */
export function scorePage(page: RecognisedPage): PageResult {
  const lines: PhotoLine[] = [];
  let paragraphIndex = 0;
  (page.blocks ?? []).forEach((block, blockIndex) => {
    for (const paragraph of block.paragraphs) {
      for (const line of paragraph.lines) {
        const baseline = line.baseline && line.baseline.has_baseline !== false ? line.baseline : null;
        lines.push({ text: line.text, confidence: line.confidence, bbox: line.bbox, baseline, block: blockIndex, paragraph: paragraphIndex });
      }
      paragraphIndex++;
    }
  });
  let letters = 0;
  let weighted = 0;
  for (const line of lines) {
    const count = (line.text.match(/[\p{L}\p{N}]/gu) ?? []).length;
    letters += count;
    weighted += count * line.confidence;
  }
  return { lines, letters, confidence: letters ? weighted / letters : 0 };
}

// The recogniser's own files, served from the program's assets.
const assets = "/tesseract";

/** Reads the photos in order as one document of plain paragraphs. */
export async function readPhotos(files: readonly File[], options: ReadPhotosOptions): Promise<ScriptBlock[]> {
  const { language, signal, onProgress } = options;
  if (!hasWasmSimd()) throw new Error(t("This {onlyBrowser} is too old to read photos. Update it and try again.", [onlyBrowser()]));
  if (signal?.aborted) throw cancelled();
  const stored = await languageData(language, signal, onProgress);
  if (signal?.aborted) throw cancelled();

  const { createWorker, OEM } = await import("tesseract.js");
  let page = 0;
  const pages = files.length;
  const progress = (fraction: number | null) => onProgress?.({ step: "page", page, pages, fraction });
  let worker: Awaited<ReturnType<typeof createWorker>>;
  try {
    worker = await createWorker(
      language,
      OEM.LSTM_ONLY,
      {
        workerPath: `${assets}/worker.min.js`,
        corePath: assets,
        workerBlobURL: false,
        langPath: languageDataFolder(language),
        cachePath: cacheFolder,
        cacheMethod: stored ? "readOnly" : "none",
        logger: (message) => {
          if (message.status === "recognizing text") progress(message.progress);
        },
      },
      { debug_file: "/dev/null" } as never,
    );
  } catch (error) {
    // Stored data the engine can't load is dropped, so the next read downloads it again.
    if (stored) await del(languageDataKey(language)).catch(() => {});
    if (signal?.aborted) throw cancelled();
    throw new Error(t("Couldn't start the text reader: {message}", [error instanceof Error ? error.message : String(error)]));
  }
  let aborted = false;
  const onAbort = () => {
    aborted = true;
    void worker.terminate();
  };
  signal?.addEventListener("abort", onAbort, { once: true });
  try {
    await worker.setParameters({ thresholding_method: "2" } as never);
    const found: string[][] = [];
    for (const file of files) {
      page++;
      progress(null);
      let best: PageResult | null = null;
      for (const turns of [0, 1, 3, 2]) {
        if (best && best.confidence >= 70) break;
        const png = await preparePhoto(file, turns);
        if (aborted) throw cancelled();
        const { data } = await worker.recognize(png, { rotateAuto: true }, { blocks: true, text: false });
        if (aborted) throw cancelled();
        const result = scorePage(data as unknown as RecognisedPage);
        if (!best || result.confidence * result.letters > best.confidence * best.letters) best = result;
      }
      found.push(pageParagraphs(best!.lines));
    }
    const blocks = joinPages(found);
    if (blocks.length === 0) {
      throw new Error(
        files.length === 1
          ? t("No words could be read in that photo. Try one taken closer, straight on and in good light.")
          : t("No words could be read in those photos. Try ones taken closer, straight on and in good light."),
      );
    }
    return blocks;
  } catch (error) {
    if (aborted || signal?.aborted) throw cancelled();
    throw error;
  } finally {
    signal?.removeEventListener("abort", onAbort);
    if (!aborted) await worker.terminate().catch(() => {});
  }
}
