// Decoded frames as canvases for the composer to draw from. A decoded (YUV) frame drawn straight
// onto a 2D canvas has its colours converted pixel by pixel on the page's thread, about 20 ms for a
// 1080p frame where there is no GPU; the engine's own converter copies it out as RGB in a tenth of
// that, and one canvas scales onto another quickly. Frames the converter can't take (an unknown
// pixel format, pixels that aren't square, an engine without the conversion) are drawn as they are.
import type { VideoSample } from "mediabunny";
import { surface, type Surface } from "../../player/draw";

interface Copy {
  surface: Surface;
  image: ImageData;
  /** The frame the canvas holds now: a frame shown for several output frames is copied once. */
  sample: VideoSample | undefined;
}

export class FrameCopies {
  readonly #copies = new Map<string, Copy>();
  #unsupported = false;

  /** The frame of one layer (`key`) as a canvas of its own size, or undefined: then draw the frame itself. */
  async copy(key: string, sample: VideoSample): Promise<Surface["canvas"] | undefined> {
    if (this.#unsupported || sample.format === null || typeof ImageData === "undefined") return undefined;
    const { width, height } = sample.visibleRect;
    if (width !== sample.squarePixelWidth || height !== sample.squarePixelHeight) return undefined;
    let copy = this.#copies.get(key);
    if (copy?.sample === sample) return copy.surface.canvas;
    if (!copy || copy.image.width !== width || copy.image.height !== height) {
      copy = { surface: surface(width, height), image: new ImageData(width, height), sample: undefined };
      this.#copies.set(key, copy);
    }
    copy.sample = undefined;
    try {
      await sample.copyTo(copy.image.data, { format: "RGBA", colorSpace: "srgb" });
    } catch {
      // An engine without the conversion refuses every frame alike.
      this.#unsupported = true;
      return undefined;
    }
    copy.surface.ctx.putImageData(copy.image, 0, 0);
    copy.sample = sample;
    return copy.surface.canvas;
  }

  /** Drops the canvas of a layer no longer shown. */
  forget(key: string): void {
    this.#copies.delete(key);
  }

  clear(): void {
    this.#copies.clear();
  }
}
