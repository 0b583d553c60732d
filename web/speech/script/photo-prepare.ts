// Preparing a photo of a page for text recognition: upright by its stored
// orientation, turned as asked, scaled to a size the recogniser reads well,
// grey with stretched contrast, as PNG.
import { t } from "../../i18n/index";
import { onlyBrowser } from "./photo-words";

/**
 * The EXIF orientation (1..8) stored in a JPEG's first bytes; 1 for anything
 * without one, with a value outside 1..8, or too damaged to parse.
 */
export function exifOrientation(bytes: Uint8Array): number {
  try {
    return readOrientation(bytes.subarray(0, 128 * 1024));
  } catch {
    return 1;
  }
}

function readOrientation(data: Uint8Array): number {
  const view = new DataView(data.buffer, data.byteOffset, data.byteLength);
  if (data.length < 4 || view.getUint16(0) !== 0xffd8) return 1;
  let at = 2;
  while (at + 4 <= data.length) {
    if (data[at] !== 0xff) return 1;
    const marker = data[at + 1]!;
    // Fill bytes before a marker.
    if (marker === 0xff) {
      at++;
      continue;
    }
    if (marker === 0xda || marker === 0xd9) return 1;
    const length = view.getUint16(at + 2);
    if (length < 2 || at + 2 + length > data.length) return 1;
    if (marker === 0xe1 && length >= 8) {
      const start = at + 4;
      const exif = String.fromCharCode(...data.subarray(start, start + 4));
      if (exif === "Exif" && data[start + 4] === 0 && data[start + 5] === 0) return tiffOrientation(view, start + 6, at + 2 + length);
    }
    at += 2 + length;
  }
  return 1;
}

function tiffOrientation(view: DataView, tiff: number, end: number): number {
  const need = (offset: number, size: number) => {
    if (offset < tiff || offset + size > end) throw new RangeError("past the block");
  };
  need(tiff, 8);
  const little = view.getUint8(tiff) === 0x49 && view.getUint8(tiff + 1) === 0x49;
  const first = tiff + view.getUint32(tiff + 4, little);
  need(first, 2);
  const count = view.getUint16(first, little);
  for (let i = 0; i < count; i++) {
    const entry = first + 2 + i * 12;
    need(entry, 12);
    if (view.getUint16(entry, little) !== 0x0112) continue;
    const value = view.getUint16(entry + 8, little);
    return value >= 1 && value <= 8 ? value : 1;
  }
  return 1;
}

/** The size a photo is read at: long side at most 3200, area at most 9 megapixels, small ones enlarged up to twice toward 1600. */
export function photoScale(width: number, height: number): { width: number; height: number } {
  const long = Math.max(width, height);
  let r = Math.min(1, 3200 / long, Math.sqrt(9_000_000 / (width * height)));
  if (long < 1600) r = Math.min(2, 1600 / long);
  return { width: Math.max(1, Math.round(width * r)), height: Math.max(1, Math.round(height * r)) };
}

/** Makes the pixels grey and stretches the levels between the darkest and brightest percent, in place. */
export function greyContrast(pixels: Uint8ClampedArray): void {
  const count = pixels.length / 4;
  const histogram = new Uint32Array(256);
  for (let i = 0; i < pixels.length; i += 4) {
    const grey = Math.round(0.299 * pixels[i]! + 0.587 * pixels[i + 1]! + 0.114 * pixels[i + 2]!);
    pixels[i] = grey;
    histogram[grey]!++;
  }
  const share = count * 0.01;
  let low = 0;
  for (let below = 0; low < 255; low++) {
    below += histogram[low]!;
    if (below > share) break;
  }
  let high = 255;
  for (let above = 0; high > 0; high--) {
    above += histogram[high]!;
    if (above > share) break;
  }
  const stretch = high - low >= 32;
  for (let i = 0; i < pixels.length; i += 4) {
    const v = stretch ? ((pixels[i]! - low) * 255) / (high - low) : pixels[i]!;
    pixels[i] = pixels[i + 1] = pixels[i + 2] = v;
    pixels[i + 3] = 255;
  }
}

// A 2 × 1 JPEG stored with orientation 6: a webview that honours orientation decodes it 1 wide and 2 high.
const probeJpeg =
  "/9j/4QAiRXhpZgAATU0AKgAAAAgAAQESAAMAAAABAAYAAAAAAAD/2wBDABALDA4MChAODQ4SERATGCgaGBYWGDEjJR0oOjM9PDkzODdASFxOQERXRTc4UG1RV19iZ2hnPk1xeXBkeFxlZ2P/2wBDARESEhgVGC8aGi9jQjhCY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2P/wAARCAABAAIDASIAAhEBAxEB/8QAFQABAQAAAAAAAAAAAAAAAAAAAAX/xAAUEAEAAAAAAAAAAAAAAAAAAAAA/8QAFQEBAQAAAAAAAAAAAAAAAAAABQb/xAAUEQEAAAAAAAAAAAAAAAAAAAAA/9oADAMBAAIRAxEAPwCKALXj/9k=";

let honoursOrientation: Promise<boolean> | undefined;

/** Whether the webview turns JPEGs by their stored orientation when decoding; found once. */
export function webviewHonoursOrientation(): Promise<boolean> {
  honoursOrientation ??= (async () => {
    try {
      const bytes = Uint8Array.from(atob(probeJpeg), (c) => c.charCodeAt(0));
      const bitmap = await createImageBitmap(new Blob([bytes], { type: "image/jpeg" }), { imageOrientation: "from-image" });
      const turned = bitmap.width === 1 && bitmap.height === 2;
      bitmap.close();
      return turned;
    } catch {
      return true;
    }
  })();
  return honoursOrientation;
}

export const isJpeg = (file: File) => /\.(jpe?g|jfif)$/i.test(file.name) || file.type === "image/jpeg";

function kindName(file: File): string {
  if (/\.(heic|heif)$/i.test(file.name) || /image\/hei[cf]/i.test(file.type)) return "HEIC";
  const dot = file.name.lastIndexOf(".");
  return dot > 0 ? file.name.slice(dot + 1).toUpperCase() : t("this kind of");
}

async function decode(file: File): Promise<CanvasImageSource & { width: number; height: number }> {
  try {
    return await createImageBitmap(file, { imageOrientation: "from-image" });
  } catch {
    const url = URL.createObjectURL(file);
    try {
      const image = new Image();
      image.src = url;
      await image.decode();
      return image;
    } catch {
      throw new Error(
        t('"{name}" can\'t be read here because this {onlyBrowser} can\'t open {kind} images. Save it as a JPEG or PNG and try again.', [file.name, onlyBrowser(), kindName(file)]),
      );
    } finally {
      URL.revokeObjectURL(url);
    }
  }
}

// The standard EXIF transforms, for an image drawn at (0, 0) with its stored size w × h.
function orient(context: CanvasRenderingContext2D, orientation: number, w: number, h: number): void {
  switch (orientation) {
    case 2: return context.transform(-1, 0, 0, 1, w, 0);
    case 3: return context.transform(-1, 0, 0, -1, w, h);
    case 4: return context.transform(1, 0, 0, -1, 0, h);
    case 5: return context.transform(0, 1, 1, 0, 0, 0);
    case 6: return context.transform(0, 1, -1, 0, h, 0);
    case 7: return context.transform(0, -1, -1, 0, h, w);
    case 8: return context.transform(0, -1, 1, 0, 0, w);
  }
}

/** The photo as a PNG ready for the recogniser, turned `quarterTurns` quarter turns clockwise. */
export async function preparePhoto(file: File, quarterTurns: number): Promise<Blob> {
  const image = await decode(file);
  let orientation = 1;
  if (isJpeg(file) && !(await webviewHonoursOrientation())) orientation = exifOrientation(new Uint8Array(await file.slice(0, 128 * 1024).arrayBuffer()));
  const swap = orientation >= 5;
  const upright = swap ? { width: image.height, height: image.width } : { width: image.width, height: image.height };
  const size = photoScale(upright.width, upright.height);
  const odd = quarterTurns % 2 === 1;
  const canvas = document.createElement("canvas");
  canvas.width = odd ? size.height : size.width;
  canvas.height = odd ? size.width : size.height;
  const context = canvas.getContext("2d", { willReadFrequently: true });
  if (!context) throw new Error(t("This device couldn't make room to read the photo."));
  context.fillStyle = "#fff";
  context.fillRect(0, 0, canvas.width, canvas.height);
  context.imageSmoothingEnabled = true;
  context.imageSmoothingQuality = "high";
  context.translate(canvas.width / 2, canvas.height / 2);
  context.rotate((quarterTurns * Math.PI) / 2);
  context.translate(-size.width / 2, -size.height / 2);
  // Scale the stored image so that, once oriented, it fills the target size.
  const scaleX = size.width / upright.width;
  const scaleY = size.height / upright.height;
  context.scale(scaleX, scaleY);
  orient(context, orientation, image.width, image.height);
  context.drawImage(image, 0, 0);
  if ("close" in image && typeof image.close === "function") image.close();
  const pixels = context.getImageData(0, 0, canvas.width, canvas.height);
  greyContrast(pixels.data);
  context.putImageData(pixels, 0, 0);
  const png = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
  if (!png) throw new Error(t("Couldn't prepare the photo for reading."));
  return png;
}
