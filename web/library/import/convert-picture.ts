// Pictures the webview may not show (TIFF, BMP, HEIC) become PNG or JPEG on the way in.
import { t } from "../../i18n/index";
import { extensionOf } from "../paths";
import { convertedName } from "./classify";
import type { ImportFile } from "./model";

const decodeTypes: Record<string, string> = { tif: "image/tiff", tiff: "image/tiff", bmp: "image/bmp", heic: "image/heic", heif: "image/heif" };

type Drawable = ImageBitmap | ImageData;

async function decodeWithBrowser(bytes: ArrayBuffer, type: string): Promise<ImageBitmap | undefined> {
  try {
    return await createImageBitmap(new Blob([bytes], { type }));
  } catch {
    return undefined;
  }
}

/** The first page of a TIFF through the TIFF decoder, for webviews that can't decode it. */
async function decodeTiff(bytes: ArrayBuffer): Promise<ImageData | undefined> {
  try {
    const { default: UTIF } = await import("utif");
    const ifds = UTIF.decode(bytes);
    const first = ifds[0];
    if (!first) return undefined;
    UTIF.decodeImage(bytes, first, ifds);
    const rgba = UTIF.toRGBA8(first);
    if (!(first.width > 0 && first.height > 0) || rgba.length < first.width * first.height * 4) return undefined;
    const pixels = new Uint8ClampedArray(first.width * first.height * 4);
    pixels.set(rgba.subarray(0, pixels.length));
    return new ImageData(pixels, first.width, first.height);
  } catch {
    return undefined;
  }
}

function canvasOf(width: number, height: number): OffscreenCanvas | HTMLCanvasElement {
  if (typeof OffscreenCanvas !== "undefined") return new OffscreenCanvas(width, height);
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

async function encode(canvas: OffscreenCanvas | HTMLCanvasElement, type: string): Promise<Blob> {
  if ("convertToBlob" in canvas) return canvas.convertToBlob({ type, quality: 0.92 });
  return new Promise((resolve, reject) => canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error(t("The picture couldn't be saved.")))), type, 0.92));
}

/** The picture as PNG (TIFF, BMP) or JPEG (HEIC, HEIF), under its new name. */
export async function convertPicture(file: ImportFile): Promise<{ name: string; blob: Blob }> {
  const ext = extensionOf(file.name);
  const kind = ext.toUpperCase();
  const bytes = await file.arrayBuffer();
  let image: Drawable | undefined = await decodeWithBrowser(bytes, decodeTypes[ext] ?? "");
  if (!image && (ext === "tif" || ext === "tiff")) image = await decodeTiff(bytes);
  if (!image) {
    throw new Error(
      ext === "heic" || ext === "heif"
        ? t("This {kind} image can't be read here. Save it as a JPEG first.", [kind])
        : t("This {kind} image can't be read. Save it as a PNG or JPEG first.", [kind]),
    );
  }
  const name = convertedName(file.name);
  const jpeg = name.toLowerCase().endsWith(".jpg");
  const canvas = canvasOf(image.width, image.height);
  const context = canvas.getContext("2d") as OffscreenCanvasRenderingContext2D | CanvasRenderingContext2D | null;
  if (!context) throw new Error(t("This {kind} image can't be read. Save it as a PNG or JPEG first.", [kind]));
  if (jpeg) {
    context.fillStyle = "#fff";
    context.fillRect(0, 0, image.width, image.height);
  }
  if (image instanceof ImageData) {
    // putImageData replaces pixels; drawing through a bitmap keeps the white under clear ones.
    const bitmap = await createImageBitmap(image);
    context.drawImage(bitmap, 0, 0);
    bitmap.close();
  } else {
    context.drawImage(image, 0, 0);
    image.close();
  }
  return { name, blob: await encode(canvas, jpeg ? "image/jpeg" : "image/png") };
}
