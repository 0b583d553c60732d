// A small picture of an image, or of a video's frame at a time, for the
// editor's tools that look at what a picture holds (such as the key colour).
import type { Pixels } from "./key-color";

const LONG_SIDE = 160;
const WAIT_MS = 8000;

function scaled(source: CanvasImageSource, width: number, height: number): Pixels | undefined {
  if (!width || !height) return undefined;
  const k = Math.min(1, LONG_SIDE / Math.max(width, height));
  const w = Math.max(1, Math.round(width * k));
  const h = Math.max(1, Math.round(height * k));
  const canvas = new OffscreenCanvas(w, h);
  const g = canvas.getContext("2d", { willReadFrequently: true });
  if (!g) return undefined;
  g.drawImage(source, 0, 0, w, h);
  const image = g.getImageData(0, 0, w, h);
  return { data: image.data, width: w, height: h };
}

function once(target: EventTarget, ok: string, failed: string): Promise<void> {
  return new Promise((done, fail) => {
    const timer = setTimeout(() => finish(() => fail(new Error("timed out"))), WAIT_MS);
    const onOk = () => finish(done);
    const onFail = () => finish(() => fail(new Error(failed)));
    function finish(then: () => void) {
      clearTimeout(timer);
      target.removeEventListener(ok, onOk);
      target.removeEventListener(failed, onFail);
      then();
    }
    target.addEventListener(ok, onOk);
    target.addEventListener(failed, onFail);
  });
}

/** The pixels of the picture at `url` (a video's frame at `at` seconds), at most 160 on the long side; undefined when it can't be read. */
export async function framePixels(url: string, kind: "image" | "video", at = 0): Promise<Pixels | undefined> {
  try {
    if (kind === "image") {
      const bitmap = await createImageBitmap(await (await fetch(url)).blob());
      try {
        return scaled(bitmap, bitmap.width, bitmap.height);
      } finally {
        bitmap.close();
      }
    }
    const video = document.createElement("video");
    video.crossOrigin = "anonymous";
    video.muted = true;
    video.preload = "auto";
    try {
      const loaded = once(video, "loadeddata", "error");
      video.src = url;
      await loaded;
      const seeked = once(video, "seeked", "error");
      video.currentTime = Math.max(0, Math.min(at, (video.duration || at) - 0.001));
      await seeked;
      return scaled(video, video.videoWidth, video.videoHeight);
    } finally {
      video.removeAttribute("src");
      video.load();
    }
  } catch {
    return undefined;
  }
}
