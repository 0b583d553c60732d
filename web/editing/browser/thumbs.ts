// Thumbnail sprites made in one worker shared by every request; the worker is
// let go 30 s after its last answer.
import { t } from "../../i18n/index";
import type { ThumbsAnswer } from "./thumbs-sprite";

const IDLE_MS = 30_000;

/** The worker's own sentences, in the page's language. */
const workerTexts = (): Record<string, string> => ({
  "This browser can't decode this file's video.": t("This browser can't decode this file's video."),
  "No canvas to draw thumbnails on.": t("No canvas to draw thumbnails on."),
});

interface Waiting {
  resolve(answer: ThumbsAnswer): void;
  reject(error: Error): void;
}

let worker: Worker | undefined;
let idleTimer: ReturnType<typeof setTimeout> | undefined;
let nextId = 1;
const waiting = new Map<number, Waiting>();

function stop(): void {
  worker?.terminate();
  worker = undefined;
  if (idleTimer !== undefined) clearTimeout(idleTimer);
  idleTimer = undefined;
}

function start(): Worker {
  if (worker) return worker;
  const made = new Worker(new URL("./thumbs-worker.ts", import.meta.url), { type: "module", name: "thumbnails" });
  made.onmessage = (event: MessageEvent<{ id: number; error?: string } & Partial<ThumbsAnswer>>) => {
    const { id, error, image, thumbs } = event.data;
    const request = waiting.get(id);
    waiting.delete(id);
    if (request) {
      if (error !== undefined || !thumbs) request.reject(new Error(error !== undefined ? (workerTexts()[error] ?? error) : t("The thumbnails stopped unexpectedly.")));
      else request.resolve({ image: image ?? null, thumbs });
    }
    if (waiting.size === 0) {
      if (idleTimer !== undefined) clearTimeout(idleTimer);
      idleTimer = setTimeout(stop, IDLE_MS);
    }
  };
  made.onerror = (event) => {
    event.preventDefault();
    stop();
    const failed = [...waiting.values()];
    waiting.clear();
    for (const request of failed) request.reject(new Error(t("The thumbnails stopped unexpectedly.")));
  };
  worker = made;
  return made;
}

/** A sprite of the file's thumbnails, planned from `duration` (µs) or the file's own length. */
export function thumbsWithWebCodecs(file: Blob, duration?: number): Promise<ThumbsAnswer> {
  const id = nextId++;
  const answer = new Promise<ThumbsAnswer>((resolve, reject) => waiting.set(id, { resolve, reject }));
  if (idleTimer !== undefined) clearTimeout(idleTimer);
  idleTimer = undefined;
  start().postMessage({ id, file, ...(duration !== undefined ? { duration } : {}) });
  return answer;
}
