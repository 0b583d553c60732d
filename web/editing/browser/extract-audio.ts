// A video's sound saved as an audio file of its own in the audio section, in
// the same folder as the video. On the desktop the sidecar copies the stream
// when a container takes it, else encodes AAC; in a browser the webview's
// codecs convert it. The file appears under its name only once whole.
import { inApp, isDesktopApp } from "../../base/platform";
import { runFfmpegSidecarToEnd } from "../../base/ffmpeg/ffmpeg-sidecar";
import { t } from "../../i18n/index";
import { library, uniquePath } from "../../library/library";
import { libraryStore } from "../../library/library-store";
import { joinPath, parentPath, sectionPath, stemOf } from "../../library/paths";
import { parsedDuration } from "../previews/desktop-previews";

export interface ExtractOptions {
  /** The new file's name without extension; the video's with " Audio" by default. */
  name?: string;
  onProgress?: (fraction: number | undefined) => void;
  signal?: AbortSignal;
}

/** The codec FFmpeg names for the first sound stream of its input description. */
export function soundCodecOf(description: string): string | undefined {
  const line = description.split(/\r?\n/).find((text) => text.includes(": Audio: "));
  return line ? /: Audio: ([A-Za-z0-9_]+)/.exec(line)?.[1] : undefined;
}

/** The extension a stream of this codec is copied into; none when it must be encoded. */
export function copyExtension(codec: string): string | undefined {
  if (codec === "aac") return "m4a";
  if (codec === "opus" || codec === "vorbis") return "ogg";
  if (codec === "mp3") return "mp3";
  if (/^pcm_[suf]\d+/.test(codec)) return "wav";
  return undefined;
}

export interface ExtractTry {
  ext: string;
  args: (input: string, output: string) => string[];
}

/** The sidecar's tries, in order: the stream copied where a container takes it, then AAC. */
export function extractTries(codec: string): ExtractTry[] {
  const tries: ExtractTry[] = [];
  const ext = copyExtension(codec);
  const head = (input: string) => ["-hide_banner", "-y", "-i", input, "-map", "0:a:0"];
  if (ext === "wav") {
    tries.push({ ext, args: (input, output) => [...head(input), "-c:a", codec.replace(/be$/, "le"), output] });
  } else if (ext) {
    const format = ext === "m4a" ? "mp4" : ext;
    tries.push({ ext, args: (input, output) => [...head(input), "-c:a", "copy", "-f", format, ...(ext === "m4a" ? ["-movflags", "+faststart"] : []), output] });
  }
  tries.push({ ext: "m4a", args: (input, output) => [...head(input), "-c:a", "aac", "-b:a", "192k", "-f", "mp4", "-movflags", "+faststart", output] });
  return tries;
}

/** Where the sound of `video` goes: the audio section's folder matching the video's. */
export const audioFolder = (video: string) => parentPath(sectionPath("audio", video));

let workCounter = 0;

async function extractOnDesktop(video: string, stem: string, options: ExtractOptions): Promise<string> {
  const lib = library();
  const input = await lib.absolutePath!(video);
  const described = await runFfmpegSidecarToEnd(["-hide_banner", "-i", input], { signal: options.signal });
  const codec = soundCodecOf(described.stderr);
  if (!codec) throw new Error(t("This video has no sound."));
  const folder = audioFolder(video);
  await lib.mkdir(folder);
  const durationSecs = (parsedDuration(described.stderr) ?? 0) / 1_000_000;
  let lastError = "";
  for (const attempt of extractTries(codec)) {
    // A hidden work file: the library never lists a growing file, and a killed run leaves nothing that looks finished.
    const work = joinPath(folder, `.extracting-${Date.now().toString(36)}-${++workCounter}.${attempt.ext}`);
    try {
      const run = await runFfmpegSidecarToEnd(attempt.args(input, await lib.absolutePath!(work)), {
        signal: options.signal,
        ...(durationSecs > 0 ? { durationSecs } : {}),
        ...(options.onProgress ? { onProgress: options.onProgress } : {}),
      });
      if (run.code === 0) {
        const target = await uniquePath(joinPath(folder, `${stem}.${attempt.ext}`));
        await lib.rename(work, target);
        return target;
      }
      lastError = run.stderr.trim();
    } finally {
      await lib.remove(work).catch(() => undefined);
    }
  }
  throw new Error(lastError || t("FFmpeg couldn't extract the audio."));
}

/** Saves the sound of the library video `video` as a new audio file; answers its library path. */
export async function extractAudio(video: string, options: ExtractOptions = {}): Promise<string> {
  const stem = options.name?.trim() || `${stemOf(video)} Audio`;
  const lib = library();
  let saved: string;
  if (inApp() && isDesktopApp() && lib.absolutePath) saved = await extractOnDesktop(video, stem, options);
  else {
    const { extractInBrowser } = await import("./extract-in-browser");
    saved = await extractInBrowser(video, audioFolder(video), stem, options);
  }
  await libraryStore.changed();
  return saved;
}
