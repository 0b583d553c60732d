// The subtitle track a media file can carry: its codec by container, and the
// language code it is tagged with.
import { extensionOf } from "../../library/paths";

const trackLanguages: Readonly<Record<string, string>> = {
  ar: "ara", de: "deu", en: "eng", es: "spa", fr: "fra", hi: "hin", it: "ita", ja: "jpn", ko: "kor",
  nl: "nld", pl: "pol", pt: "por", ru: "rus", sv: "swe", tr: "tur", uk: "ukr", zh: "zho",
};

/** The three-letter code of a transcript's language, "und" when unknown. */
export function trackLanguage(language: string | null | undefined): string {
  const key = (language ?? "").slice(0, 2).toLowerCase();
  return Object.hasOwn(trackLanguages, key) ? trackLanguages[key]! : "und";
}

/** The subtitle codec a file of this name holds, or undefined when it can't hold captions. */
export function subtitleCodec(path: string): "mov_text" | "webvtt" | undefined {
  const ext = extensionOf(path);
  if (ext === "mp4" || ext === "m4v" || ext === "mov") return "mov_text";
  if (ext === "webm" || ext === "mkv") return "webvtt";
  return undefined;
}

/** FFmpeg's arguments that copy `input` with `captions` as its one, default subtitle track. */
export function embedArgs(input: string, captions: string, output: string, codec: string, language: string, mp4: boolean): string[] {
  // The bundled FFmpeg writes no per-track title into MP4 and QuickTime files; there the
  // track's name is its handler name, so the track is named "Captions" that way too.
  const named = codec === "mov_text" ? ["-metadata:s:s:0", "handler_name=Captions"] : [];
  return [
    "-hide_banner", "-v", "error", "-y",
    "-i", input, "-i", captions,
    "-map", "0:v?", "-map", "0:a?", "-map", "1:0",
    "-c", "copy", "-c:s", codec,
    "-metadata:s:s:0", `language=${language}`,
    "-metadata:s:s:0", "title=Captions",
    ...named,
    "-disposition:s:0", "default",
    ...(mp4 ? ["-movflags", "+faststart"] : []),
    output,
  ];
}
