// A video's sound converted by the webview's codecs into the first container
// that takes it: the stream's own, then AAC in MP4, then Opus in Ogg.
import { BufferTarget, Conversion, Mp3OutputFormat, Mp4OutputFormat, OggOutputFormat, Output, WavOutputFormat, type AudioCodec, type OutputFormat } from "mediabunny";
import { t } from "../../i18n/index";
import { library, uniquePath } from "../../library/library";
import { joinPath } from "../../library/paths";
import { readyAacEncoding } from "./aac-encoder";
import { openInput } from "./reader-source";
import { runConversion } from "./run-conversion";
import type { ExtractOptions } from "./extract-audio";

function containerFor(ext: string): OutputFormat | undefined {
  if (ext === "m4a") return new Mp4OutputFormat({ fastStart: "in-memory" });
  if (ext === "ogg") return new OggOutputFormat();
  if (ext === "mp3") return new Mp3OutputFormat();
  if (ext === "wav") return new WavOutputFormat();
  return undefined;
}

function copyExtensionOf(codec: string): string | undefined {
  if (codec === "aac") return "m4a";
  if (codec === "opus" || codec === "vorbis") return "ogg";
  if (codec === "mp3") return "mp3";
  if (codec.startsWith("pcm-")) return "wav";
  return undefined;
}

export async function extractInBrowser(video: string, folder: string, stem: string, options: ExtractOptions): Promise<string> {
  await readyAacEncoding();
  const lib = library();
  const reader = await lib.openReader(video);
  try {
    const input = openInput(reader);
    try {
      const track = await input.getPrimaryAudioTrack();
      if (!track) throw new Error(t("This video has no sound."));
      const own = track.codec ? track.codec.replace(/be$/, "") : undefined;
      const candidates: { ext: string; codec: string }[] = [];
      const ownExt = own ? copyExtensionOf(own) : undefined;
      if (own && ownExt) candidates.push({ ext: ownExt, codec: own });
      for (const next of [{ ext: "m4a", codec: "aac" }, { ext: "ogg", codec: "opus" }]) {
        if (!candidates.some((tried) => tried.codec === next.codec)) candidates.push(next);
      }
      for (const candidate of candidates) {
        const format = containerFor(candidate.ext);
        if (!format) continue;
        const target = new BufferTarget();
        const output = new Output({ format, target });
        const conversion = await Conversion.init({ input, output, video: { discard: true }, audio: { codec: candidate.codec as AudioCodec } });
        if (!conversion.isValid) continue;
        await runConversion(conversion, options.signal, options.onProgress);
        const bytes = target.buffer;
        if (!bytes || bytes.byteLength === 0) throw new Error(t("The extracted audio is empty."));
        const path = await uniquePath(joinPath(folder, `${stem}.${candidate.ext}`));
        await lib.writeBlob(path, new Blob([bytes]));
        return path;
      }
      throw new Error(t("This browser can't extract the audio from this video."));
    } finally {
      input.dispose();
    }
  } finally {
    await reader.close().catch(() => undefined);
  }
}
