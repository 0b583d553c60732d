// The bench's page: runs one task in a module worker and hands back its figures; the model's
// figures go through the page's own drivers.
import { transcribeInBrowser } from "../../web/speech/whisper/drivers";

function inWorker(task: Record<string, unknown>): Promise<Record<string, number>> {
  const worker = new Worker(new URL("./bench-worker.ts", import.meta.url), { type: "module" });
  return new Promise((resolve, reject) => {
    worker.onmessage = (event) => {
      worker.terminate();
      if (event.data.error) reject(new Error(event.data.error));
      else resolve(event.data);
    };
    worker.onerror = (event) => reject(new Error(event.message));
    worker.postMessage(task);
  });
}

async function transcribeTimed(url: string): Promise<number> {
  const file = await (await fetch(url)).blob();
  const started = performance.now();
  await transcribeInBrowser(file);
  return performance.now() - started;
}

Object.assign(window, { bench: { inWorker, transcribeTimed, isolated: () => crossOriginIsolated } });
