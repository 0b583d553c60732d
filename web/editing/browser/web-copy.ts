// Smaller H.264 copies of a video for the web, made with the webview's codecs
// and streamed to a library writer as a fragmented MP4.
import { Conversion, Mp4OutputFormat, Output, StreamTarget, canEncodeAudio, canEncodeVideo, type AudioCodec, type StreamTargetChunk } from "mediabunny";
import { t } from "../../i18n/index";
import type { LibraryReader, LibraryWriter } from "../../library/backend";
import { readyAacEncoding } from "./aac-encoder";
import { openInput } from "./reader-source";
import { runConversion } from "./run-conversion";

export interface WebCopyOptions {
  width: number;
  height: number;
  fps: number;
  videoKbps: number;
  audioKbps: number;
  signal?: AbortSignal;
  onProgress?: (fraction: number) => void;
}

type Reader = Pick<LibraryReader, "size" | "read"> | Blob;

/** Whether this browser makes web copies: it decodes, encodes and streams, and H.264 encodes 1280 × 720. */
export async function canMakeWebCopies(): Promise<boolean> {
  if (typeof VideoEncoder === "undefined" || typeof VideoDecoder === "undefined" || typeof WritableStream === "undefined") return false;
  return canEncodeVideo("avc", { width: 1280, height: 720 });
}

/** The main video's display size and its packet rate over the first 100 packets; null without video. */
export async function probeWebVideo(reader: Reader): Promise<{ width: number; height: number; fps: number | null } | null> {
  const input = openInput(reader);
  try {
    const video = await input.getPrimaryVideoTrack();
    if (!video) return null;
    const stats = await video.computePacketStats(100);
    return { width: video.displayWidth, height: video.displayHeight, fps: stats.averagePacketRate > 0 ? stats.averagePacketRate : null };
  } finally {
    input.dispose();
  }
}

/** A writable stream appending in order to the library writer (a fragmented MP4 is written front to back). */
function writerStream(writer: LibraryWriter): WritableStream<StreamTargetChunk> {
  let written = 0;
  return new WritableStream<StreamTargetChunk>({
    async write(chunk) {
      if (chunk.position !== written) throw new Error(t("This video can't be copied here."));
      await writer.write(new Blob([chunk.data]));
      written += chunk.data.byteLength;
    },
    close: () => writer.close(),
    abort: () => writer.close(),
  });
}

export async function makeWebCopy(reader: Reader, writer: LibraryWriter, o: WebCopyOptions): Promise<void> {
  const even = (n: number) => Number.isInteger(n) && n >= 2 && n % 2 === 0;
  if (!even(o.width) || !even(o.height)) throw new Error(t("A copy's width and height must be even numbers."));
  if (!(o.fps > 0)) throw new Error(t("A copy's frame rate must be above zero."));
  if (!(o.videoKbps > 0) || !(o.audioKbps > 0)) throw new Error(t("A copy's bitrates must be above zero."));
  if (!(await canEncodeVideo("avc", { width: o.width, height: o.height, bitrate: o.videoKbps * 1000, frameRate: o.fps }))) {
    throw new Error(t("This browser can't make H.264 video {o.width}×{o.height}.", [o.width, o.height]));
  }
  await readyAacEncoding();
  const input = openInput(reader);
  try {
    const video = await input.getPrimaryVideoTrack();
    if (!video) throw new Error(t("This file has no video to copy."));
    const sound = await input.getPrimaryAudioTrack();
    const channels = Math.min(2, sound?.numberOfChannels ?? 2);
    const rate = sound && (sound.sampleRate === 44_100 || sound.sampleRate === 48_000) ? sound.sampleRate : 48_000;
    let audio: { codec: AudioCodec; sampleRate: number; numberOfChannels: number; bitrate?: number; forceTranscode?: boolean } | undefined;
    if (sound) {
      if (await canEncodeAudio("aac", { numberOfChannels: channels, sampleRate: rate, bitrate: o.audioKbps * 1000 })) {
        audio = { codec: "aac", numberOfChannels: channels, sampleRate: rate, bitrate: o.audioKbps * 1000, forceTranscode: true };
      } else if (sound.codec === "aac" || sound.codec === "opus") {
        audio = { codec: sound.codec, numberOfChannels: channels, sampleRate: rate };
      } else if (await canEncodeAudio("opus", { numberOfChannels: channels, sampleRate: 48_000, bitrate: o.audioKbps * 1000 })) {
        audio = { codec: "opus", numberOfChannels: channels, sampleRate: 48_000, bitrate: o.audioKbps * 1000 };
      } else {
        audio = { codec: "aac", numberOfChannels: channels, sampleRate: rate, bitrate: o.audioKbps * 1000 };
      }
    }
    const output = new Output({ format: new Mp4OutputFormat({ fastStart: "fragmented", minimumFragmentDuration: 2 }), target: new StreamTarget(writerStream(writer)) });
    const conversion = await Conversion.init({
      input,
      output,
      video: {
        codec: "avc",
        width: o.width,
        height: o.height,
        fit: "contain",
        frameRate: o.fps,
        bitrate: o.videoKbps * 1000,
        keyFrameInterval: 2,
        allowRotationMetadata: false,
        forceTranscode: true,
      },
      ...(audio ? { audio } : {}),
    });
    for (const dropped of conversion.discardedTracks) {
      if (dropped.reason === "discarded_by_user" || dropped.reason === "max_track_count_reached") continue;
      const what = dropped.track.type === "video" ? "video" : "audio";
      if (dropped.reason === "unknown_source_codec" || dropped.reason === "undecodable_source_codec") {
        throw new Error(t("This browser can't play this file's {what}, so it can't copy it.", [what]));
      }
      throw new Error(t("This browser can't make {kind} for the copy.", [what === "video" ? "H.264 video" : "AAC or Opus audio"]));
    }
    if (!conversion.isValid) throw new Error(t("This video can't be copied here."));
    await runConversion(conversion, o.signal, o.onProgress);
  } finally {
    input.dispose();
  }
}
