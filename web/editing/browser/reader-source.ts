// Mediabunny inputs over the library's readers, so media is read in ranges as
// decoding needs it and never whole.
import { ALL_FORMATS, BlobSource, Input, StreamSource } from "mediabunny";
import type { LibraryReader } from "../../library/backend";
import { readyVp9Levels } from "./vp9-level";

/** An input reading `source`: a library reader, or a file or blob at hand. */
export function openInput(source: Pick<LibraryReader, "size" | "read"> | Blob): Input {
  readyVp9Levels();
  if (source instanceof Blob) return new Input({ source: new BlobSource(source), formats: ALL_FORMATS });
  return new Input({
    source: new StreamSource({ getSize: () => source.size, read: (start, end) => source.read(start, end), prefetchProfile: "fileSystem" }),
    formats: ALL_FORMATS,
  });
}
