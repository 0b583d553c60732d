// Cutting and muting ranges of a file with the webview's codecs: the kept
// ranges are decoded, trimmed (sound to the sample), muted along the mute
// curve, moved together and encoded again into the file's own container.
import {
  AudioSample,
  AudioSampleSink,
  AudioSampleSource,
  BufferTarget,
  Output,
  QUALITY_HIGH,
  VideoSampleSink,
  VideoSampleSource,
  canEncodeAudio,
  canEncodeVideo,
  type AudioCodec,
  type InputAudioTrack,
  type InputVideoTrack,
  type VideoCodec,
} from "mediabunny";
import { t } from "../../i18n/index";
import type { LibraryReader } from "../../library/backend";
import { muteGain, type Span } from "../recording/spans";
import { readyAacEncoding } from "./aac-encoder";
import { codecName, inPreference, outputFormatFor, SOUND_PREFERENCE, VIDEO_PREFERENCE } from "./formats";
import { openInput } from "./reader-source";

export interface CutOptions {
  onProgress?: (fraction: number) => void;
  signal?: AbortSignal;
  mutes?: readonly Span[];
}

type Reader = Pick<LibraryReader, "size" | "read"> | Blob;

const cantPlay = (track: "video" | "audio", codec: string | null) => {
  const named = codec ? ` (${codecName(codec)})` : "";
  return codec === "hevc"
    ? t("This browser can't play this file's {track}{named}, so it can't cut it. Cut it in the Velmora app, or try another browser (Safari and Edge on Windows play HEVC).", [track, named])
    : t("This browser can't play this file's {track}{named}, so it can't cut it. Cut it in the Velmora app, or try another browser.", [track, named]);
};

/** The file's length in seconds. */
export async function probeDuration(reader: Reader): Promise<number> {
  const input = openInput(reader);
  try {
    return await input.computeDuration();
  } finally {
    input.dispose();
  }
}

/** Whether the browser writes sound into a file with this extension. */
export async function canWriteSound(ext: string): Promise<boolean> {
  const format = outputFormatFor(ext);
  if (!format || typeof AudioEncoder === "undefined") return false;
  await readyAacEncoding();
  for (const codec of inPreference(SOUND_PREFERENCE as readonly AudioCodec[], format.getSupportedAudioCodecs())) {
    if (await canEncodeAudio(codec, { numberOfChannels: 2, sampleRate: 48_000 })) return true;
  }
  return false;
}

async function videoCodecFor(track: InputVideoTrack, allowed: readonly VideoCodec[], ext: string): Promise<VideoCodec> {
  for (const codec of inPreference(VIDEO_PREFERENCE as readonly VideoCodec[], allowed)) {
    if (await canEncodeVideo(codec, { width: track.codedWidth, height: track.codedHeight, bitrate: QUALITY_HIGH })) return codec;
  }
  throw new Error(
    t("This browser can't encode video {video.displayWidth} × {video.displayHeight} for a .{ext} file (H.264, VP9, VP8 or AV1). Save it as another kind of file, or cut it in the Velmora app.", [
      track.displayWidth,
      track.displayHeight,
      ext,
    ]),
  );
}

async function soundCodecFor(track: InputAudioTrack, allowed: readonly AudioCodec[], ext: string): Promise<AudioCodec> {
  for (const codec of inPreference(SOUND_PREFERENCE as readonly AudioCodec[], allowed)) {
    if (await canEncodeAudio(codec, { numberOfChannels: track.numberOfChannels, sampleRate: track.sampleRate, bitrate: QUALITY_HIGH })) return codec;
  }
  throw new Error(t("This browser can't encode audio for a .{ext} file. Save it as a new .m4a file, or cut it in the Velmora app.", [ext]));
}

/** A copy of the part of `sample` between two source times, muted along `mutes`, placed at `at` seconds. */
function trimmedSound(sample: AudioSample, from: number, to: number, at: number, mutes: readonly Span[]): AudioSample | null {
  const rate = sample.sampleRate;
  const first = Math.max(0, Math.round((from - sample.timestamp) * rate));
  const last = Math.min(sample.numberOfFrames, Math.round((to - sample.timestamp) * rate));
  if (last <= first) return null;
  const frames = last - first;
  const channels = sample.numberOfChannels;
  const data = new Float32Array(frames * channels);
  const start = sample.timestamp + first / rate;
  const muted = mutes.some((mute) => mute.end >= start && mute.start <= start + frames / rate);
  for (let c = 0; c < channels; c++) {
    const plane = data.subarray(c * frames, (c + 1) * frames);
    sample.copyTo(plane, { planeIndex: c, format: "f32-planar", frameOffset: first, frameCount: frames });
    if (muted) for (let i = 0; i < frames; i++) plane[i]! *= muteGain(mutes, start + i / rate);
  }
  return new AudioSample({ data, format: "f32-planar", numberOfChannels: channels, sampleRate: rate, timestamp: at + (start - from) });
}

/** The file with only the `keep` ranges (seconds), in its own container; answers the bytes. */
export async function cutWithWebCodecs(reader: Reader, ext: string, keep: readonly Span[], options: CutOptions = {}): Promise<Uint8Array> {
  const format = outputFormatFor(ext);
  if (!format) throw new Error(t(".{ext} files can't be cut here.", [ext]));
  if (keep.length === 0) throw new Error(t("Nothing would be left."));
  await readyAacEncoding();
  const { signal, onProgress } = options;
  const mutes = options.mutes ?? [];
  const input = openInput(reader);
  const target = new BufferTarget();
  const output = new Output({ format, target });
  const total = keep.reduce((sum, span) => sum + span.end - span.start, 0);
  const stopped = () => {
    if (signal?.aborted) throw signal.reason ?? new DOMException("Cancelled.", "AbortError");
  };
  try {
    const video = await input.getPrimaryVideoTrack();
    const sound = await input.getPrimaryAudioTrack();
    let videoSource: VideoSampleSource | undefined;
    let soundSource: AudioSampleSource | undefined;
    if (video) {
      if (!(await video.canDecode())) throw new Error(cantPlay("video", video.codec));
      const codec = await videoCodecFor(video, format.getSupportedVideoCodecs(), ext);
      videoSource = new VideoSampleSource({ codec, bitrate: QUALITY_HIGH });
      output.addVideoTrack(videoSource, { rotation: video.rotation });
    }
    if (sound) {
      if (!(await sound.canDecode())) throw new Error(cantPlay("audio", sound.codec));
      const codec = await soundCodecFor(sound, format.getSupportedAudioCodecs(), ext);
      soundSource = new AudioSampleSource({ codec, bitrate: QUALITY_HIGH });
      output.addAudioTrack(soundSource);
    }
    if (!videoSource && !soundSource) throw new Error(t("There's no video or audio to cut."));
    await output.start();

    const pictures = async () => {
      if (!video || !videoSource) return;
      const sink = new VideoSampleSink(video);
      let before = 0;
      for (const span of keep) {
        for await (const sample of sink.samples(span.start, span.end)) {
          try {
            stopped();
            const start = Math.max(sample.timestamp, span.start);
            const end = Math.min(sample.timestamp + sample.duration, span.end);
            if (end <= start) continue;
            sample.setTimestamp(start - span.start + before);
            sample.setDuration(end - start);
            await videoSource.add(sample);
            onProgress?.(Math.min(1, (end - span.start + before) / total));
          } finally {
            sample.close();
          }
        }
        before += span.end - span.start;
      }
      videoSource.close();
    };
    const sounds = async () => {
      if (!sound || !soundSource) return;
      const sink = new AudioSampleSink(sound);
      let before = 0;
      for (const span of keep) {
        for await (const sample of sink.samples(span.start, span.end)) {
          try {
            stopped();
            const part = trimmedSound(sample, span.start, span.end, before, mutes);
            if (!part) continue;
            try {
              await soundSource.add(part);
            } finally {
              part.close();
            }
            if (!video) onProgress?.(Math.min(1, (part.timestamp + part.duration) / total));
          } finally {
            sample.close();
          }
        }
        before += span.end - span.start;
      }
      soundSource.close();
    };
    await Promise.all([pictures(), sounds()]);
    stopped();
    await output.finalize();
    const bytes = target.buffer;
    if (!bytes || bytes.byteLength === 0) throw new Error(t("The cut file came out empty."));
    return new Uint8Array(bytes);
  } catch (error) {
    if (output.state !== "finalized" && output.state !== "canceled") await output.cancel().catch(() => undefined);
    throw error;
  } finally {
    input.dispose();
  }
}
