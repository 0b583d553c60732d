// Subtitle tracks a file already carries: found with FFmpeg's description of
// the file and read out as WebVTT. The captions a file shows are its
// ".captions.vtt" when it has one, else its own track.
import { inApp } from "../../base/platform";
import { runFfmpegSidecar } from "../../base/ffmpeg/ffmpeg-sidecar";
import { diskPath, library } from "../../library/library";
import { libraryStore } from "../../library/library-store";
import { fileType } from "../../library/paths";
import { captionsPath, readCaptions } from "../../library/side-files";
import { parseWebVtt, toWebVtt, type CaptionCue } from "../../library/webvtt";
import { subtitleCodec } from "../captions/tracks";

export type CaptionSource = "app" | "embedded" | "none";

const subtitleStream = /Stream #\d+:\d+.*: Subtitle:/;

/** The cues of the file's first subtitle track, or undefined when it has none or it can't be read. */
export async function embeddedCaptions(path: string): Promise<CaptionCue[] | undefined> {
  if (!inApp() || !subtitleCodec(path)) return undefined;
  try {
    const file = await diskPath(path);
    const probe = await runFfmpegSidecar(["-hide_banner", "-i", file]);
    if (!subtitleStream.test(probe.stderr)) return undefined;
    const out = await runFfmpegSidecar(["-hide_banner", "-v", "error", "-i", file, "-map", "0:s:0", "-f", "webvtt", "-"]);
    return out.code === 0 ? parseWebVtt(out.stdout) : undefined;
  } catch {
    return undefined;
  }
}

export async function currentCaptions(path: string, includeEmbedded = true): Promise<{ source: CaptionSource; cues: CaptionCue[] }> {
  const app = await readCaptions(path).catch(() => undefined);
  if (app) return { source: "app", cues: app };
  const embedded = includeEmbedded ? await embeddedCaptions(path) : undefined;
  if (embedded) return { source: "embedded", cues: embedded };
  return { source: "none", cues: [] };
}

/** Gives a video that carries captions of its own a ".captions.vtt" of them; answers whether it did. */
export async function adoptEmbeddedCaptions(path: string): Promise<boolean> {
  if (fileType(path) !== "video") return false;
  const lib = library();
  if (await lib.exists(captionsPath(path))) return false;
  const cues = await embeddedCaptions(path);
  if (!cues || cues.length === 0) return false;
  await lib.writeText(captionsPath(path), toWebVtt(cues));
  await libraryStore.changed();
  return true;
}

/** The cues the captions editor opens with, or null when the file has none. */
export async function captionsToEdit(path: string): Promise<CaptionCue[] | null> {
  const current = await currentCaptions(path);
  return current.source === "none" ? null : current.cues;
}
