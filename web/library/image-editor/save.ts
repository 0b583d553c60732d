// Saving an edited picture: the formats this page can encode, the names a new
// file gets, encoding, writing over the original through a work copy that is
// swapped in, and keeping (or dropping) the picture's layer archive.
import { t } from "../../i18n/index";
import { finalizingNames } from "../finalize";
import { context2d, encodeCanvas, makeCanvas, type AnyCanvas } from "../layers/images";
import { removeLayerArchive, writeLayerArchive } from "../layers/layer-archive";
import { library } from "../library";
import { libraryStore } from "../library-store";
import { nameProblem } from "../names";
import { baseName, extensionOf, joinPath, parentPath, stemOf } from "../paths";
import type { DrawingDocument } from "./document";
import { changesPicture, editFlags, type PictureEdits } from "./edits";
import { renderEdited, type Source } from "./render";

export type Format = "png" | "jpeg" | "webp";
export const FORMATS: Format[] = ["png", "jpeg", "webp"];
export const FORMAT_LABELS: Record<Format, string> = { png: "PNG", jpeg: "JPEG", webp: "WebP" };
const MIME: Record<Format, string> = { png: "image/png", jpeg: "image/jpeg", webp: "image/webp" };
const QUALITY = 0.92;

let encodable: Promise<Format[]> | undefined;

/** The formats the page's canvas really writes, found once by asking it. */
export function encodableFormats(): Promise<Format[]> {
  encodable ??= (async () => {
    const canvas = makeCanvas(1, 1);
    const found: Format[] = [];
    for (const format of FORMATS) if (await encodeCanvas(canvas, MIME[format], QUALITY)) found.push(format);
    console.info(`Picture formats this page can write: ${found.join(", ") || "none"}`);
    return found;
  })();
  return encodable;
}

export function formatOfPath(path: string): Format | null {
  const ext = extensionOf(path);
  return ext === "png" ? "png" : ext === "jpg" || ext === "jpeg" ? "jpeg" : ext === "webp" ? "webp" : null;
}

/** Why "Save" over the original isn't offered, or null when it is. */
export function saveOverProblem(path: string, animated: boolean, formats: readonly Format[]): string | null {
  const format = formatOfPath(path);
  if (format && animated) return t("Animated. Use Save as for a still image.");
  if (!format || !formats.includes(format)) return t("Can't save .{extension(path)} here", [extensionOf(path)]);
  return null;
}

const IMAGE_EXTENSION = /\.(png|jpe?g|gif|webp|avif)$/i;

/** The file name "Save as" writes: typed name without an image extension, checked, with the format's extension. */
export function saveAsName(typed: string, format: Format, original: string): { name: string } | { problem: string } {
  const bare = typed.trim().replace(IMAGE_EXTENSION, "").trim();
  const problem = nameProblem(bare);
  if (problem) return { problem };
  const originalExt = extensionOf(original);
  const ext = format === "jpeg" ? (originalExt === "jpeg" || originalExt === "jpg" ? originalExt : "jpg") : format;
  return { name: `${bare}.${ext}` };
}

/** The picture's bytes in the format: JPEG drawn on white, JPEG and WebP at quality 0.92. */
export async function encodePicture(canvas: AnyCanvas, format: Format): Promise<Blob> {
  let source = canvas;
  if (format === "jpeg") {
    const white = makeCanvas(canvas.width, canvas.height);
    const g = context2d(white);
    g.fillStyle = "#ffffff";
    g.fillRect(0, 0, white.width, white.height);
    g.drawImage(canvas, 0, 0);
    source = white;
  }
  const blob = await encodeCanvas(source, MIME[format], format === "png" ? undefined : QUALITY);
  if (source !== canvas) source.width = 0;
  if (!blob) throw new Error(t("{FORMAT_LABELS[format]} can't be written here.", [FORMAT_LABELS[format]]));
  return blob;
}

/**
 * Replaces the file's bytes. On disk the bytes go to a work copy beside the file,
 * which then takes its name (the old file kept aside until it does); a failure
 * leaves the old file whole and removes the work copy. The web library's writes
 * replace a file only when complete, so there it is written whole.
 */
export async function writeOver(path: string, blob: Blob): Promise<void> {
  const lib = library();
  if (lib.kind !== "disk") {
    await lib.writeBlob(path, blob);
    return;
  }
  const { work } = finalizingNames(path);
  try {
    await lib.writeBlob(work, blob);
    await libraryStore.swapIn(path, work);
  } catch (error) {
    await lib.remove(work).catch(() => undefined);
    throw error;
  }
}

export interface SaveRequest {
  /** The picture's path in the library. */
  path: string;
  /** The picture as decoded (its own size, unturned). */
  picture: Source;
  edits: PictureEdits;
  doc: DrawingDocument | null;
  format: Format;
  /** "over" the original, or a new file of this name (already checked) beside it. */
  target: "over" | { name: string };
}

/** Renders, encodes and writes the picture, then keeps its layers or drops their archive; answers the saved path. */
export async function savePicture(request: SaveRequest, flatten: (doc: DrawingDocument) => AnyCanvas): Promise<string> {
  const { doc, edits } = request;
  const source = doc ? flatten(doc) : request.picture;
  const rendered = renderEdited(source, edits);
  const blob = await encodePicture(rendered, request.format);
  rendered.width = 0;
  let saved: string;
  if (request.target === "over") {
    await writeOver(request.path, blob);
    saved = request.path;
  } else {
    saved = await libraryStore.saveBlob(parentPath(request.path), request.target.name, blob);
  }
  if (doc && !doc.plain) {
    const changes = changesPicture(editFlags(edits, doc.width, doc.height, false));
    await writeLayerArchive(
      saved,
      new Uint8Array(await blob.arrayBuffer()),
      doc.layers.map((layer) => ({ name: layer.name, visible: layer.visible, opacity: layer.opacity, blend: layer.blend, canvas: layer.canvas })),
      doc.activeIndex,
      { render: changes ? (canvas) => renderEdited(canvas, edits) : undefined },
    );
  } else {
    await removeLayerArchive(saved);
  }
  await libraryStore.changed();
  return saved;
}

/** The name "Save as" offers. */
export const editedName = (path: string) => t("{base} (edited)", [stemOf(baseName(path))]);
export const pathIn = (path: string, name: string) => joinPath(parentPath(path), name);
