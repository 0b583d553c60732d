// The rules of sharing a library file by link that need no service: which files
// may be shared, the names their objects get, and the web copies a video gets.
import { baseName, extensionOf } from "../../library/paths";
import { contentTypeOf } from "../content-types";

// Videos and the sounds a share page plays.
const shareable: ReadonlySet<string> = new Set(["mp4", "m4v", "mov", "webm", "mkv", "m4a", "mp3", "wav"]);

/** The media type a file is stored with, or undefined when it can't be shared. */
export function shareContentType(path: string): string | undefined {
  return shareable.has(extensionOf(path)) ? contentTypeOf(path) : undefined;
}

/**
 * The file's name as an object name: runs of anything but letters, digits, ".",
 * "_" and "-" become "_", and leading ".", "_" and "-" go, so no name can climb
 * out of its folder or hide.
 */
export function safeObjectName(path: string): string {
  const name = baseName(path) || "video.mp4";
  const safe = name.replace(/[^A-Za-z0-9._-]+/g, "_").replace(/^[._-]+/, "");
  return safe === "" ? "video" : safe;
}

export interface SourceVideo {
  width: number;
  height: number;
  fps: number | null;
}

export interface WebCopyPlan {
  /** The copy's short side: 1080, 720 or 360. */
  side: number;
  width: number;
  height: number;
  fps: number;
  videoKbps: number;
  audioKbps: number;
}

const copySides = [1080, 720, 360] as const;
const even = (value: number) => 2 * Math.round(value / 2);

/** The smaller copies of a video for slow screens and connections, largest first. */
export function webCopyPlans(video: SourceVideo): WebCopyPlan[] {
  const short = Math.min(video.width, video.height);
  if (!(short > 0)) return [];
  const fps = Math.min(30, video.fps && video.fps > 0 ? Math.round(video.fps) : 30);
  return copySides
    .filter((side) => side < short - 1)
    .map((side) => {
      const width = even((video.width * side) / short);
      const height = even((video.height * side) / short);
      return { side, width, height, fps, videoKbps: Math.max(150, Math.round((width * height * fps * 0.07) / 1000)), audioKbps: 128 };
    });
}
