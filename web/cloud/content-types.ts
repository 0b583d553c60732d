// The media type a library file is stored under in the cloud, named by its extension. Sync stores
// every file with one; a share link takes only the videos and sounds among them.
import { extensionOf } from "../library/paths";

// A Map, not an object literal: an extension such as "constructor" must not find a prototype's member.
const types: ReadonlyMap<string, string> = new Map([
  ["mp4", "video/mp4"],
  ["m4v", "video/mp4"],
  ["mov", "video/quicktime"],
  ["webm", "video/webm"],
  ["mkv", "video/x-matroska"],
  ["m4a", "audio/mp4"],
  ["mp3", "audio/mpeg"],
  ["ogg", "audio/ogg"],
  ["oga", "audio/ogg"],
  ["opus", "audio/ogg"],
  ["wav", "audio/wav"],
  ["flac", "audio/flac"],
  ["png", "image/png"],
  ["jpg", "image/jpeg"],
  ["jpeg", "image/jpeg"],
  ["webp", "image/webp"],
  ["gif", "image/gif"],
  ["avif", "image/avif"],
  ["md", "text/markdown"],
  ["txt", "text/plain"],
  ["vtt", "text/vtt"],
  ["json", "application/json"],
]);

/** The file's media type by its extension, whatever its case; "application/octet-stream" when unknown. */
export function contentTypeOf(path: string): string {
  return types.get(extensionOf(path)) ?? "application/octet-stream";
}
