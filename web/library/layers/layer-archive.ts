// A picture's layers, kept in "<picture>.layers.zip" beside it: one PNG per layer
// (bottom first) and "layers.json", all stored uncompressed. The archive holds the
// SHA-256 of the picture's bytes as saved, so a picture changed by anything else
// opens flat rather than under layers that no longer match it.
import { strFromU8, strToU8, unzipSync, zipSync, type Zippable } from "fflate";
import { t } from "../../i18n/index";
import type { LibraryBackend } from "../backend";
import { library } from "../library";
import { decodeImage, encodeCanvas, sha256Hex, type AnyCanvas } from "./images";

export const BLEND_MODES = [
  "source-over",
  "multiply",
  "screen",
  "overlay",
  "darken",
  "lighten",
  "color-dodge",
  "color-burn",
  "difference",
] as const;
export type BlendMode = (typeof BLEND_MODES)[number];

export interface LayerProps {
  name: string;
  visible: boolean;
  opacity: number;
  blend: BlendMode;
}

export interface ArchiveLayerIn extends LayerProps {
  canvas: AnyCanvas;
}

export interface ArchiveLayerOut extends LayerProps {
  image: HTMLImageElement;
}

export interface LayerArchive {
  layers: ArchiveLayerOut[];
  active: number;
  width: number;
  height: number;
}

export const layerArchivePath = (picture: string) => `${picture}.layers.zip`;
const layerFile = (index: number) => `layer-${index + 1}.png`;
const INDEX = "layers.json";

export interface WriteOptions {
  /** Renders a layer through the picture's edits, so it has the saved picture's size; absent when nothing changes geometry or colours. */
  render?: (canvas: AnyCanvas) => AnyCanvas;
  lib?: LibraryBackend;
}

/** Writes the archive of `layers` for the picture whose saved bytes are `picture`, replacing any earlier one. */
export async function writeLayerArchive(
  path: string,
  picture: Uint8Array,
  layers: readonly ArchiveLayerIn[],
  active: number,
  options: WriteOptions = {},
): Promise<void> {
  const hash = await sha256Hex(picture);
  const entries: Zippable = {};
  let width = 0;
  let height = 0;
  const listed: (LayerProps & { file: string })[] = [];
  for (const [index, layer] of layers.entries()) {
    const canvas = options.render ? options.render(layer.canvas) : layer.canvas;
    if (index === 0) ({ width, height } = canvas);
    const png = await encodeCanvas(canvas, "image/png");
    if (!png) throw new Error(t("Couldn't save a layer."));
    const file = layerFile(index);
    entries[file] = new Uint8Array(await png.arrayBuffer());
    listed.push({ name: layer.name, visible: layer.visible, opacity: layer.opacity, blend: layer.blend, file });
  }
  const index = { version: 1, width, height, active, picture: hash, layers: listed };
  entries[INDEX] = strToU8(JSON.stringify(index, null, 1));
  const zip = zipSync(entries, { level: 0 });
  await (options.lib ?? library()).writeBlob(layerArchivePath(path), new Blob([zip as BlobPart], { type: "application/zip" }));
}

/** Removes the picture's archive when there is one. */
export async function removeLayerArchive(path: string, lib: LibraryBackend = library()): Promise<void> {
  const archive = layerArchivePath(path);
  if (await lib.exists(archive)) await lib.remove(archive);
}

interface IndexFile {
  version?: unknown;
  width?: unknown;
  height?: unknown;
  active?: unknown;
  picture?: unknown;
  layers?: unknown;
}

/** The picture's layers when its archive exists, reads and matches the picture's bytes; null otherwise. */
export async function readLayerArchive(path: string, lib: LibraryBackend = library()): Promise<LayerArchive | null> {
  const archive = layerArchivePath(path);
  try {
    if (!(await lib.exists(archive))) return null;
    const [zipBlob, pictureBlob] = await Promise.all([lib.readBlob(archive), lib.readBlob(path)]);
    const files = unzipSync(new Uint8Array(await zipBlob.arrayBuffer()));
    const indexBytes = files[INDEX];
    if (!indexBytes) throw new Error(`no ${INDEX}`);
    const index = JSON.parse(strFromU8(indexBytes)) as IndexFile;
    if (index.version !== 1) return null;
    if (index.picture !== (await sha256Hex(new Uint8Array(await pictureBlob.arrayBuffer())))) return null;
    if (!Array.isArray(index.layers)) throw new Error("no layer list");
    const layers: ArchiveLayerOut[] = [];
    for (const entry of index.layers as Record<string, unknown>[]) {
      const bytes = typeof entry.file === "string" ? files[entry.file] : undefined;
      if (!bytes) throw new Error(`missing ${String(entry.file)}`);
      const image = await decodeImage(new Blob([bytes as BlobPart], { type: "image/png" }));
      const blend = BLEND_MODES.includes(entry.blend as BlendMode) ? (entry.blend as BlendMode) : "source-over";
      const opacity = typeof entry.opacity === "number" && Number.isFinite(entry.opacity) ? Math.min(1, Math.max(0, entry.opacity)) : 1;
      layers.push({ name: String(entry.name ?? ""), visible: entry.visible !== false, opacity, blend, image });
    }
    const active = Number.isInteger(index.active) ? Math.min(Math.max(0, index.active as number), Math.max(0, layers.length - 1)) : 0;
    return { layers, active, width: Number(index.width) || 0, height: Number(index.height) || 0 };
  } catch (error) {
    console.warn("The picture's layers couldn't be read", error);
    return null;
  }
}
