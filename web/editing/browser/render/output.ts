// Where a browser render is written: a file of the browser's library, filled
// by the muxer at the positions it asks for. MP4 files get their chapters in
// the movie box once it is complete; WebM files reserve room for theirs in the
// head and have it filled in when the head is written.
import { Mp4OutputFormat, Output, StreamTarget, WebMOutputFormat, type StreamTargetChunk } from "mediabunny";
import { t } from "../../../i18n/index";
import type { LibraryWriter } from "../../../library/backend";
import { library } from "../../../library/library";
import { moovWithChapters, type ChapterMark } from "./mp4-chapters";
import { chapterPatch, chapterReservation, PLACEHOLDER_TAG, type WebmChapters } from "./webm-chapters";

export interface RenderTarget {
  output: Output;
  /** After the output is finalized: whether chapters that were asked for couldn't be written. */
  chaptersLost(): boolean;
}

export interface TargetOptions {
  container: "mp4" | "webm";
  /** MP4 in fragments of at least 2 s, for files that are read while they arrive. */
  fragmented?: boolean;
  chapters?: WebmChapters;
  /** The chapters whose room a WebM head reserves: the chapters' own unless told. */
  reserveFor?: WebmChapters;
}

/** Opens a writer that takes positioned writes; a library on disk renders with the sidecar instead. */
export async function openRenderWriter(path: string): Promise<LibraryWriter & Required<Pick<LibraryWriter, "writeAt">>> {
  const lib = library();
  if (lib.kind === "disk") throw new Error(t("Rendering in the browser is for the web app."));
  const writer = await lib.openWriter(path);
  if (!writer.writeAt) throw new Error(t("Rendering in the browser is for the web app."));
  return writer as LibraryWriter & Required<Pick<LibraryWriter, "writeAt">>;
}

/** An output writing through `writer`, with the chapters put in as the container allows. */
export function renderTarget(writer: LibraryWriter & Required<Pick<LibraryWriter, "writeAt">>, options: TargetOptions): RenderTarget {
  const marks: readonly ChapterMark[] = options.chapters?.marks ?? [];
  const wantChapters = marks.length > 0 && !options.fragmented;
  let moov: { bytes: Uint8Array; at: number } | undefined;
  let patch: { bytes: Uint8Array; at: number } | undefined;
  let headSeen = false;
  const format =
    options.container === "webm"
      ? new WebMOutputFormat({
          ...(wantChapters
            ? {
                onSegmentHeader: (data: Uint8Array, position: number) => {
                  headSeen = true;
                  const found = chapterPatch(data, options.chapters!);
                  if (found) patch = { bytes: found.bytes, at: position + found.offset };
                },
              }
            : {}),
        })
      : options.fragmented
        ? new Mp4OutputFormat({ fastStart: "fragmented", minimumFragmentDuration: 2 })
        : new Mp4OutputFormat({
            fastStart: false,
            ...(wantChapters ? { onMoov: (data: Uint8Array, position: number) => void (moov = { bytes: data.slice(), at: position }) } : {}),
          });
  const stream = new WritableStream<StreamTargetChunk>({
    write: (chunk) => writer.writeAt(chunk.position, chunk.data),
    close: async () => {
      if (patch) await writer.writeAt(patch.at, patch.bytes);
      if (moov) await writer.writeAt(moov.at, moovWithChapters(moov.bytes, marks));
      await writer.close();
    },
    abort: async () => {
      await (writer.abort?.() ?? writer.close()).catch(() => undefined);
    },
  });
  const output = new Output({ format, target: new StreamTarget(stream) });
  if (wantChapters && options.container === "webm") output.setMetadataTags({ raw: { [PLACEHOLDER_TAG]: chapterReservation(options.reserveFor ?? options.chapters!) } });
  return {
    output,
    chaptersLost: () => wantChapters && (options.container === "webm" ? !patch || !headSeen : !moov),
  };
}
