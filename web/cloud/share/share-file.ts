// Sharing one video or sound of the library by link: the file goes up, a video
// gets smaller web copies, its captions and chapters go with it, and a manifest
// the viewer pages read becomes the link. A share that fails or is stopped
// takes back what it uploaded, so it leaves nothing counted against storage.
import { isDesktopApp } from "../../base/platform";
import { probeVideo } from "../../base/ffmpeg/video-info";
import { transcodeVideoToMp4 } from "../../base/ffmpeg/transcode";
import { readChapters } from "../../editing/recording/chapters";
import { t } from "../../i18n/index";
import { readRangeBlob, type LibraryReader } from "../../library/backend";
import { library } from "../../library/library";
import { captionsPath, readTranscript } from "../../library/side-files";
import { CloudError } from "../errors";
import { cloudRequest } from "../request";
import { linkCalls, type LinkRecord } from "./links";
import { linkSidePath } from "./link-side-file";
import { safeObjectName, shareContentType, webCopyPlans, type SourceVideo, type WebCopyPlan } from "./rules";
import { uploadFile, type StoredObject, type UploadSource } from "./upload";

export interface ShareOptions {
  path: string;
  title: string;
  /** The organization whose storage takes the file; null or absent for the user's own. */
  orgId?: string | null;
  /** The fraction of the file sent, 0 to 1. */
  onProgress?: (fraction: number) => void;
  /** What the share is doing besides sending the file; null when nothing. */
  onStatus?: (status: string | null) => void;
  /** False when viewers start with the captions off. */
  captionsOn?: boolean;
  signal?: AbortSignal;
}

export interface Rendition {
  key: string;
  contentType: "video/mp4";
  size: number;
  width: number;
  height: number;
}

export interface VideoManifest {
  version: 1;
  kind: "video";
  title: string;
  media: string[];
  video: { key: string; contentType: string; size: number; width?: number; height?: number };
  renditions?: Rendition[];
  captions?: { key: string; language?: string; startOff?: true };
  chapters?: { at: number; title: string }[];
}

/** The folder of the library that holds work files of a share while they are made. */
export const WORK_FOLDER = "Exports";

export const workFileName = (uuid: string, side: number) => `${WORK_FOLDER}/.share-${uuid}-${side}.mp4`;

const cancelled = () => new CloudError(0, "cancelled", t("Sharing was stopped."));
const bytesOf = (text: string) => new TextEncoder().encode(text);
const textSource = (bytes: Uint8Array): UploadSource => ({ size: bytes.length, read: async (start, end) => bytes.subarray(start, end) });

/** The manifest's fields in the order the viewer pages expect to read them. */
export function buildManifest(parts: {
  title: string;
  video: VideoManifest["video"];
  renditions: readonly Rendition[];
  captions?: VideoManifest["captions"];
  chapters: readonly { at: number; title: string }[];
}): VideoManifest {
  const media = [parts.video.key, ...parts.renditions.map((copy) => copy.key), ...(parts.captions ? [parts.captions.key] : [])];
  const manifest: VideoManifest = { version: 1, kind: "video", title: parts.title, media, video: parts.video };
  if (parts.renditions.length > 0) manifest.renditions = [...parts.renditions];
  if (parts.captions) manifest.captions = parts.captions;
  if (parts.chapters.length > 0) manifest.chapters = [...parts.chapters];
  return manifest;
}

/**
 * A library file as the uploader's source: a file on disk goes from the program straight to the
 * storage; elsewhere each part leaves the page's heap as a Blob as soon as it is read.
 */
export function readerSource(reader: LibraryReader): UploadSource {
  const send = reader.send?.bind(reader);
  return { size: reader.size, read: (start, end) => readRangeBlob(reader, start, end), ...(send ? { send } : {}) };
}

async function withReader<T>(path: string, use: (source: UploadSource) => Promise<T>): Promise<T> {
  const reader = await library().openReader(path);
  try {
    return await use(readerSource(reader));
  } finally {
    await reader.close().catch(() => undefined);
  }
}

async function probe(path: string): Promise<SourceVideo | undefined> {
  const lib = library();
  if (!isDesktopApp() || !lib.absolutePath) return undefined;
  return probeVideo(await lib.absolutePath(path)).catch(() => undefined);
}

async function captionsText(path: string): Promise<string | undefined> {
  const lib = library();
  try {
    return (await lib.exists(captionsPath(path))) ? await lib.readText(captionsPath(path)) : undefined;
  } catch {
    return undefined;
  }
}

export async function shareFile(options: ShareOptions): Promise<LinkRecord> {
  const { path, title, onProgress, onStatus, signal } = options;
  const contentType = shareContentType(path);
  if (contentType === undefined) throw new CloudError(0, "not_shareable", t("Only videos and audio can be shared."));
  const lib = library();
  const orgId = options.orgId ?? undefined;
  const uuid = crypto.randomUUID();
  const folder = `shared/${uuid}`;
  const uploaded: StoredObject[] = [];

  const upload = async (name: string, source: UploadSource, type: string, extra: { copyOf?: string; onProgress?: (done: number, total: number) => void } = {}) => {
    const stored = await uploadFile({
      name: `${folder}/${name}`,
      source,
      contentType: type,
      ...(orgId === undefined ? {} : { orgId }),
      ...(extra.copyOf === undefined ? {} : { copyOf: extra.copyOf }),
      ...(extra.onProgress ? { onProgress: extra.onProgress } : {}),
      ...(signal ? { signal } : {}),
    });
    uploaded.push(stored);
    return stored;
  };

  try {
    const original = await withReader(path, (source) =>
      upload(safeObjectName(path), source, contentType, { onProgress: (done, total) => onProgress?.(total > 0 ? done / total : 1) }),
    );
    if (signal?.aborted) throw cancelled();

    const video: VideoManifest["video"] = { key: original.key, contentType, size: original.size };
    const renditions: Rendition[] = [];
    if (contentType.startsWith("video/")) {
      const info = await probe(path);
      if (info) {
        video.width = info.width;
        video.height = info.height;
        for (const plan of webCopyPlans(info)) {
          if (signal?.aborted) throw cancelled();
          onStatus?.(t("Making a {side}p copy for smaller screens…", [plan.side]));
          const copy = await makeCopy(path, uuid, plan, original.id, upload, signal);
          if (copy) renditions.push(copy);
        }
        onStatus?.(null);
      }
    }

    let captions: VideoManifest["captions"];
    const vtt = await captionsText(path);
    if (vtt !== undefined) {
      const stored = await upload("captions.vtt", textSource(bytesOf(vtt)), "text/vtt");
      captions = { key: stored.key };
      const language = (await readTranscript(path).catch(() => undefined))?.language;
      if (typeof language === "string" && language !== "" && language !== "und") captions.language = language;
      if (options.captionsOn === false) captions.startOff = true;
    }

    const chapters = (await readChapters(path).catch(() => [])).map((chapter) => ({ at: chapter.at / 1e6, title: chapter.title }));
    const manifest = buildManifest({ title, video, renditions, ...(captions ? { captions } : {}), chapters });
    const stored = await upload("manifest.json", textSource(bytesOf(JSON.stringify(manifest))), "application/json");
    if (signal?.aborted) throw cancelled();

    const link = await linkCalls.create(stored.id, title);
    await lib.writeText(linkSidePath(path), JSON.stringify({ url: link.url, token: link.token })).catch(() => undefined);
    return link;
  } catch (error) {
    onStatus?.(null);
    await Promise.all(uploaded.map((object) => cloudRequest("DELETE", `/v1/objects/${encodeURIComponent(object.id)}`).catch(() => undefined)));
    if (signal?.aborted) throw cancelled();
    throw error;
  }
}

/** One web copy made and uploaded; undefined when making it failed. Its work file goes whatever happens. */
async function makeCopy(
  path: string,
  uuid: string,
  plan: WebCopyPlan,
  originalId: string,
  upload: (name: string, source: UploadSource, type: string, extra: { copyOf: string }) => Promise<StoredObject>,
  signal: AbortSignal | undefined,
): Promise<Rendition | undefined> {
  const lib = library();
  const work = workFileName(uuid, plan.side);
  const hadFolder = await lib.exists(WORK_FOLDER).catch(() => true);
  try {
    if (!hadFolder) await lib.mkdir(WORK_FOLDER);
    await transcodeVideoToMp4(await lib.absolutePath!(path), await lib.absolutePath!(work), {
      height: plan.height,
      fps: plan.fps,
      videoKbps: plan.videoKbps,
      audioKbps: plan.audioKbps,
      ...(signal ? { signal } : {}),
    });
    const stored = await withReader(work, (source) => upload(`${plan.side}p.mp4`, source, "video/mp4", { copyOf: originalId }));
    return { key: stored.key, contentType: "video/mp4", size: stored.size, width: plan.width, height: plan.height };
  } catch (error) {
    if (signal?.aborted) throw cancelled();
    console.warn(`The ${plan.side}p copy failed; the share goes on without it.`, error);
    return undefined;
  } finally {
    await lib.remove(work).catch(() => undefined);
    if (!hadFolder) await lib.removeEmptyFolder(WORK_FOLDER).catch(() => undefined);
  }
}
