// Canvases made, encoded and decoded the same way by the layer archives and the picture editor.

export type AnyCanvas = HTMLCanvasElement | OffscreenCanvas;
export type Context2D = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

/** A page canvas of the size; its 2D context is asked for later. */
export function makeCanvas(width: number, height: number): HTMLCanvasElement {
  const canvas = document.createElement("canvas");
  canvas.width = Math.max(1, Math.round(width));
  canvas.height = Math.max(1, Math.round(height));
  return canvas;
}

/** The canvas's 2D context, or an error when the page can't draw. */
export function context2d(canvas: AnyCanvas, options?: CanvasRenderingContext2DSettings): Context2D {
  const context = canvas.getContext("2d", options) as Context2D | null;
  if (!context) throw new Error("no 2D canvas");
  return context;
}

/** The canvas's bytes in `type`, or null when the encoder fails or gives another type. */
export async function encodeCanvas(canvas: AnyCanvas, type: string, quality?: number): Promise<Blob | null> {
  try {
    const blob =
      "convertToBlob" in canvas
        ? await canvas.convertToBlob({ type, quality })
        : await new Promise<Blob | null>((done) => canvas.toBlob(done, type, quality));
    return blob && blob.type === type ? blob : null;
  } catch {
    return null;
  }
}

/** Decodes image bytes through an image element; fails when the page can't read them. */
export async function decodeImage(blob: Blob): Promise<HTMLImageElement> {
  const url = URL.createObjectURL(blob);
  try {
    const image = new Image();
    image.decoding = "async";
    image.src = url;
    await image.decode();
    if (image.naturalWidth === 0 || image.naturalHeight === 0) throw new Error("empty image");
    return image;
  } finally {
    URL.revokeObjectURL(url);
  }
}

/** SHA-256 of the bytes as 64 lower-case hexadecimal digits. */
export async function sha256Hex(bytes: Uint8Array): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", bytes as BufferSource);
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, "0")).join("");
}
