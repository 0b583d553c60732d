// A screen take and a camera take combined into one video with the webview's
// codecs: each frame draws the screen and the camera's crop where the
// arrangement puts them, at 30 frames a second for the screen's length; the
// sound of both is mixed in 10-second offline blocks.
import {
  AudioBufferSource,
  AudioSampleSink,
  BufferTarget,
  CanvasSource,
  Mp4OutputFormat,
  Output,
  QUALITY_HIGH,
  VideoSampleSink,
  WebMOutputFormat,
  canEncodeAudio,
  canEncodeVideo,
  type AudioCodec,
  type Input,
  type InputAudioTrack,
  type VideoCodec,
} from "mediabunny";
import { t } from "../../i18n/index";
import type { LibraryReader } from "../../library/backend";
import type { TakeArrangement } from "../../recording/layouts/take-layouts";
import { readyAacEncoding } from "./aac-encoder";
import { openInput } from "./reader-source";

const FPS = 30;
const RATE = 48_000;
const BLOCK_SECONDS = 10;

type Reader = Pick<LibraryReader, "size" | "read"> | Blob;

export interface CombineOptions {
  onProgress?: (fraction: number) => void;
  signal?: AbortSignal;
}

interface SoundTrack {
  track: InputAudioTrack;
  first: number;
}

async function mixBlock(tracks: SoundTrack[], from: number, to: number): Promise<AudioBuffer> {
  const context = new OfflineAudioContext(2, Math.max(1, Math.round((to - from) * RATE)), RATE);
  for (const { track, first } of tracks) {
    for await (const sample of new AudioSampleSink(track).samples(first + from, first + to)) {
      try {
        const buffer = sample.toAudioBuffer();
        const at = sample.timestamp - first - from;
        const node = new AudioBufferSourceNode(context, { buffer });
        node.connect(context.destination);
        // A buffer that began before the block is started part-way through.
        if (at < 0) node.start(0, -at);
        else node.start(at);
      } finally {
        sample.close();
      }
    }
  }
  return context.startRendering();
}

export async function combineWithWebCodecs(screen: Reader, camera: Reader, arrangement: TakeArrangement, options: CombineOptions = {}): Promise<{ bytes: Uint8Array; ext: "mp4" | "webm" }> {
  await readyAacEncoding();
  const { signal, onProgress } = options;
  const inputs: Input[] = [openInput(screen), openInput(camera)];
  let output: Output | undefined;
  const stopped = () => {
    if (signal?.aborted) throw signal.reason ?? new DOMException("Cancelled.", "AbortError");
  };
  try {
    const [screenVideo, cameraVideo] = await Promise.all(inputs.map((input) => input.getPrimaryVideoTrack()));
    if (!screenVideo || !cameraVideo) throw new Error(t("Both recordings need video to be combined."));
    if (!(await screenVideo.canDecode()) || !(await cameraVideo.canDecode())) throw new Error(t("This browser can't play these recordings, so it can't combine them."));
    const { width, height } = arrangement;
    let codec: VideoCodec | undefined;
    for (const candidate of ["avc", "vp9", "vp8"] as const) {
      if (await canEncodeVideo(candidate, { width, height, bitrate: QUALITY_HIGH })) {
        codec = candidate;
        break;
      }
    }
    if (!codec) throw new Error(t("This browser can't encode video."));
    const ext = codec === "avc" ? "mp4" : "webm";
    const format = ext === "mp4" ? new Mp4OutputFormat({ fastStart: "in-memory" }) : new WebMOutputFormat();
    const canvas = new OffscreenCanvas(width, height);
    const context = canvas.getContext("2d");
    if (!context) throw new Error(t("This browser can't draw the video."));
    const target = new BufferTarget();
    output = new Output({ format, target });
    const videoSource = new CanvasSource(canvas, { codec, bitrate: QUALITY_HIGH });
    output.addVideoTrack(videoSource, { frameRate: FPS });

    const sounds: SoundTrack[] = [];
    for (const input of inputs) {
      const track = await input.getPrimaryAudioTrack();
      if (track && (await track.canDecode())) sounds.push({ track, first: await track.getFirstTimestamp() });
    }
    let soundSource: AudioBufferSource | undefined;
    if (sounds.length > 0) {
      let soundCodec: AudioCodec | undefined;
      for (const candidate of format.getSupportedAudioCodecs()) {
        if (await canEncodeAudio(candidate, { numberOfChannels: 2, sampleRate: RATE, bitrate: QUALITY_HIGH })) {
          soundCodec = candidate;
          break;
        }
      }
      if (soundCodec) {
        soundSource = new AudioBufferSource({ codec: soundCodec, bitrate: QUALITY_HIGH });
        output.addAudioTrack(soundSource);
      }
    }
    await output.start();

    const screenFirst = await screenVideo.getFirstTimestamp();
    const cameraFirst = await cameraVideo.getFirstTimestamp();
    const screenLength = (await screenVideo.computeDuration()) - screenFirst;
    const frames = Math.max(1, Math.round(screenLength * FPS));
    const pictures = async () => {
      const times = (first: number) => Array.from({ length: frames }, (_, i) => first + i / FPS);
      const screens = new VideoSampleSink(screenVideo).samplesAtTimestamps(times(screenFirst));
      const cameras = new VideoSampleSink(cameraVideo).samplesAtTimestamps(times(cameraFirst));
      const crop = arrangement.cameraCrop;
      for (let i = 0; i < frames; i++) {
        stopped();
        const [shot, face] = await Promise.all([screens.next(), cameras.next()]);
        context.fillStyle = "#000";
        context.fillRect(0, 0, width, height);
        const screenSample = shot.done ? null : shot.value;
        const cameraSample = face.done ? null : face.value;
        if (screenSample) {
          const s = arrangement.screen;
          screenSample.draw(context, s.x, s.y, s.width, s.height);
          screenSample.close();
        }
        if (cameraSample) {
          const c = arrangement.camera;
          const w = cameraSample.displayWidth;
          const h = cameraSample.displayHeight;
          cameraSample.draw(context, crop.x * w, crop.y * h, crop.width * w, crop.height * h, c.x, c.y, c.width, c.height);
          cameraSample.close();
        }
        await videoSource.add(i / FPS, 1 / FPS);
        onProgress?.((i + 1) / frames);
      }
      await screens.return(undefined);
      await cameras.return(undefined);
      videoSource.close();
    };
    const sound = async () => {
      if (!soundSource) return;
      const total = frames / FPS;
      for (let from = 0; from < total; from += BLOCK_SECONDS) {
        stopped();
        await soundSource.add(await mixBlock(sounds, from, Math.min(total, from + BLOCK_SECONDS)));
      }
      soundSource.close();
    };
    await Promise.all([pictures(), sound()]);
    stopped();
    await output.finalize();
    const bytes = target.buffer;
    if (!bytes || bytes.byteLength === 0) throw new Error(t("The combined video came out empty."));
    return { bytes: new Uint8Array(bytes), ext };
  } catch (error) {
    if (output && output.state !== "finalized" && output.state !== "canceled") await output.cancel().catch(() => undefined);
    throw error;
  } finally {
    for (const input of inputs) input.dispose();
  }
}
