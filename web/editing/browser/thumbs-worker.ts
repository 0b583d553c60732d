// The thumbnail worker: answers each request, by id, with a sprite or an error.
import { drawThumbs } from "./thumbs-sprite";

interface Request {
  id: number;
  file: Blob;
  duration?: number;
}

const scope = self as unknown as { onmessage: ((event: MessageEvent<Request>) => void) | null; postMessage(message: unknown): void };

scope.onmessage = (event) => {
  const { id, file, duration } = event.data;
  drawThumbs(file, duration).then(
    (answer) => scope.postMessage({ id, ...answer }),
    (error: unknown) => scope.postMessage({ id, error: error instanceof Error ? error.message : String(error) }),
  );
};
