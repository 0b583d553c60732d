// The browser's preview cache: files named by the preview key in the
// origin-private storage folder "previews", and the browser's way of making
// peaks and thumbnails through it.
import { t } from "../../i18n/index";
import { library } from "../../library/library";
import { baseName, parentPath } from "../../library/paths";
import { previewKey, type ThumbRecord } from "../previews/preview-plan";

let folder: Promise<FileSystemDirectoryHandle> | undefined;

function previewsFolder(): Promise<FileSystemDirectoryHandle> {
  folder ??= (async () => {
    const storage = globalThis.navigator?.storage;
    if (!storage || typeof storage.getDirectory !== "function") throw new Error(t("This browser doesn't support local file storage."));
    return (await storage.getDirectory()).getDirectoryHandle("previews", { create: true });
  })();
  folder.catch(() => (folder = undefined));
  return folder;
}

/** The cached file of that name, or null. */
export async function readCached(name: string): Promise<File | null> {
  const dir = await previewsFolder();
  try {
    return await (await dir.getFileHandle(name)).getFile();
  } catch {
    return null;
  }
}

/** Keeps `data` under `name`; a failed write is only noted, as the preview is still shown. */
export async function writeCached(name: string, data: Blob | Uint8Array | string): Promise<void> {
  try {
    const dir = await previewsFolder();
    const stream = await (await dir.getFileHandle(name, { create: true })).createWritable();
    await stream.write(data instanceof Uint8Array ? (data as BlobPart) : data);
    await stream.close();
  } catch (error) {
    console.warn(`Couldn't keep the preview ${name}.`, error);
  }
}

/** The key of a browser library file's present version. */
async function browserKey(path: string): Promise<{ key: string; file: Blob }> {
  const file = await library().readBlob(path);
  let modified = file instanceof File ? file.lastModified : undefined;
  if (modified === undefined) {
    const entry = (await library().list(parentPath(path))).find((item) => item.name === baseName(path));
    modified = entry?.modifiedMs;
  }
  return { key: previewKey(file.size, modified, path), file };
}

export async function browserPeaks(path: string): Promise<Uint8Array> {
  const { key, file } = await browserKey(path);
  const cached = await readCached(`${key}.peaks`);
  if (cached) return new Uint8Array(await cached.arrayBuffer());
  const { peaksWithWebCodecs } = await import("./peaks");
  const peaks = await peaksWithWebCodecs(file);
  await writeCached(`${key}.peaks`, peaks);
  return peaks;
}

export async function browserThumbs(path: string, duration?: number): Promise<{ record: ThumbRecord; jpeg: Blob | null }> {
  const { key, file } = await browserKey(path);
  const cachedRecord = await readCached(`${key}.thumbs.json`);
  if (cachedRecord) {
    try {
      const record = JSON.parse(await cachedRecord.text()) as ThumbRecord;
      if (record.count === 0) return { record, jpeg: null };
      const sprite = await readCached(`${key}.jpg`);
      if (sprite) return { record, jpeg: sprite };
    } catch {
      // Made again below.
    }
  }
  const { thumbsWithWebCodecs } = await import("./thumbs");
  const { image, thumbs } = await thumbsWithWebCodecs(file, duration);
  if (image) await writeCached(`${key}.jpg`, image);
  await writeCached(`${key}.thumbs.json`, JSON.stringify(thumbs));
  return { record: thumbs, jpeg: thumbs.count > 0 ? image : null };
}
