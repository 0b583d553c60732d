// The media a browser render reads: found in the library, opened once each
// with every problem told together, and read frame by frame through cursors
// that decode forward.
import { VideoSampleSink, type Input, type InputAudioTrack, type InputVideoTrack, type VideoSample } from "mediabunny";
import { worksElsewhere } from "../../../base/platform";
import { t } from "../../../i18n/index";
import type { LibraryReader } from "../../../library/backend";
import { library } from "../../../library/library";
import { isLibraryPath } from "../../../library/library-paths";
import { assetById } from "../../project/items";
import type { Project } from "../../project/model";
import { openInput } from "../reader-source";

const stopped = (signal?: AbortSignal) => {
  if (signal?.aborted) throw signal.reason ?? new DOMException(t("Cancelled."), "AbortError");
};

export interface FoundMedia {
  /** Asset id → library path. */
  files: Map<string, string>;
  /** Videos without a sound track. */
  silent: Set<string>;
}

/** The library files of the assets; fails naming every missing one. Videos are opened to see whether they carry sound. */
export async function findMediaInBrowser(project: Project, ids: Iterable<string>, signal?: AbortSignal): Promise<FoundMedia> {
  const lib = library();
  const files = new Map<string, string>();
  const missing: string[] = [];
  for (const id of new Set(ids)) {
    stopped(signal);
    const asset = assetById(project, id);
    const path = asset?.local?.path;
    if (isLibraryPath(path) && (await lib.exists(path))) files.set(id, path);
    else missing.push(asset?.name || t("a file"));
  }
  if (missing.length) throw new Error(t("Some media is missing: {list}.", [missing.join(", ")]));
  return { files, silent: await silentVideos(project, files, signal) };
}

/** The videos among the files that carry no sound track. */
export async function silentVideos(project: Project, files: ReadonlyMap<string, string>, signal?: AbortSignal): Promise<Set<string>> {
  const silent = new Set<string>();
  for (const [id, path] of files) {
    if (assetById(project, id)?.kind !== "video") continue;
    stopped(signal);
    const reader = await library().openReader(path);
    const input = openInput(reader);
    try {
      if (!(await input.getPrimaryAudioTrack())) silent.add(id);
    } finally {
      input.dispose();
      await reader.close();
    }
  }
  return silent;
}

export interface OpenedMedia {
  videos: Map<string, InputVideoTrack>;
  sounds: Map<string, InputAudioTrack>;
  pictures: Map<string, ImageBitmap>;
  close(): Promise<void>;
}

export interface MediaWanted {
  videos: Iterable<string>;
  sounds: Iterable<string>;
  images: Iterable<string>;
}

/** Opens each file once: videos need a video track this browser decodes, sounds a sound track, pictures must load. */
export async function openMedia(project: Project, files: ReadonlyMap<string, string>, silent: ReadonlySet<string>, wanted: MediaWanted): Promise<OpenedMedia> {
  const lib = library();
  const inputs = new Map<string, { input: Input; reader: LibraryReader }>();
  const opened: OpenedMedia = {
    videos: new Map(),
    sounds: new Map(),
    pictures: new Map(),
    close: async () => {
      for (const picture of opened.pictures.values()) picture.close();
      for (const { input, reader } of inputs.values()) {
        input.dispose();
        await reader.close().catch(() => undefined);
      }
      inputs.clear();
    },
  };
  const name = (id: string) => `"${assetById(project, id)?.name || t("a file")}"`;
  const inputOf = async (id: string) => {
    let entry = inputs.get(id);
    if (!entry) {
      const reader = await lib.openReader(files.get(id)!);
      entry = { input: openInput(reader), reader };
      inputs.set(id, entry);
    }
    return entry.input;
  };
  const problems: string[] = [];
  try {
    for (const id of new Set(wanted.videos)) {
      const track = await (await inputOf(id)).getPrimaryVideoTrack().catch(() => null);
      if (track && (await track.canDecode().catch(() => false))) opened.videos.set(id, track);
      else problems.push(t("This browser can't play the video in {name(id)}.", [name(id)]));
    }
    for (const id of new Set(wanted.sounds)) {
      if (silent.has(id) || assetById(project, id)?.kind === "image") continue;
      const track = await (await inputOf(id)).getPrimaryAudioTrack().catch(() => null);
      if (track && (await track.canDecode().catch(() => false))) opened.sounds.set(id, track);
      else problems.push(t("This browser can't play the audio in {name(id)}.", [name(id)]));
    }
    for (const id of new Set(wanted.images)) {
      try {
        opened.pictures.set(id, await createImageBitmap(await lib.readBlob(files.get(id)!)));
      } catch {
        problems.push(t("This browser can't show {name(id)}.", [name(id)]));
      }
    }
  } catch (error) {
    await opened.close();
    throw error;
  }
  if (problems.length) {
    await opened.close();
    throw new Error(t("{problems} Use a file this browser can play. {worksElsewhere}", [problems.join(" "), worksElsewhere("render")]).trim());
  }
  return opened;
}

const TOLERANCE = 0.000001;
const AHEAD = 3;

/**
 * The frames of one video for one layer, asked for at times that mostly go forward: the newest
 * decoded frame not later than the time asked. Decoding starts again from the asked time only on a
 * jump back or more than 3 s ahead; frames passed over are closed.
 */
export class VideoCursor {
  readonly #sink: VideoSampleSink;
  #frames: AsyncGenerator<VideoSample, void, unknown> | undefined;
  #current: VideoSample | undefined;
  #next: VideoSample | undefined;
  #ended = false;

  constructor(track: InputVideoTrack) {
    this.#sink = new VideoSampleSink(track);
  }

  /** The frame for `time` seconds; it stays the cursor's, so it must not be closed by the caller. */
  async at(time: number): Promise<VideoSample | undefined> {
    const held = this.#current;
    if (!this.#frames || (held && (time < held.timestamp - TOLERANCE || time > held.timestamp + AHEAD))) await this.#restart(time);
    for (;;) {
      if (!this.#next && !this.#ended) {
        const step = await this.#frames!.next();
        if (step.done) this.#ended = true;
        else this.#next = step.value;
      }
      if (!this.#next) break;
      if (this.#current && this.#next.timestamp > time + TOLERANCE) break;
      this.#current?.close();
      this.#current = this.#next;
      this.#next = undefined;
    }
    return this.#current;
  }

  async #restart(time: number): Promise<void> {
    await this.#drop();
    this.#frames = this.#sink.samples(Math.max(0, time));
  }

  async #drop(): Promise<void> {
    this.#current?.close();
    this.#next?.close();
    this.#current = this.#next = undefined;
    this.#ended = false;
    await this.#frames?.return(undefined);
    this.#frames = undefined;
  }

  close(): Promise<void> {
    return this.#drop();
  }
}
