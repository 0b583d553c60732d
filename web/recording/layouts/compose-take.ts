// The screen and camera of a take composed live into one track (for streaming
// from the page): in a worker where the webview has track processors and
// generators, else drawn on the page from two hidden videos.
import { CAMERA_UNTIL_KNOWN, drawComposed } from "./compose-frame";
import { fitArrangement, type CameraSize, type Size, type TakeLayout } from "./take-layouts";
import { showLive } from "../../base/devices/videos-on-leave";

export interface ComposeOptions {
  screen: MediaStreamTrack;
  camera: MediaStreamTrack;
  layout: TakeLayout;
  cameraSize: CameraSize;
  /** The largest picture wanted; the arrangement is scaled down into it. */
  box: Size;
  fps: number;
  /** Draw on the page even where a worker could. */
  onPage?: boolean;
}

export interface ComposedTake {
  track: MediaStreamTrack;
  inWorker: boolean;
  stop(): void;
}

type Processor = new (init: { track: MediaStreamTrack }) => { readable: ReadableStream<VideoFrame> };
type Generator = new (init: { kind: "video" }) => MediaStreamTrack & { writable: WritableStream<VideoFrame> };

export function composeTake(options: ComposeOptions): ComposedTake {
  const scope = globalThis as { MediaStreamTrackProcessor?: Processor; MediaStreamTrackGenerator?: Generator };
  if (!options.onPage && scope.MediaStreamTrackProcessor && scope.MediaStreamTrackGenerator) return inWorker(options, scope.MediaStreamTrackProcessor, scope.MediaStreamTrackGenerator);
  return onPage(options);
}

function inWorker(options: ComposeOptions, Processor: Processor, Generator: Generator): ComposedTake {
  const screen = new Processor({ track: options.screen }).readable;
  const camera = new Processor({ track: options.camera }).readable;
  const generator = new Generator({ kind: "video" });
  const worker = new Worker(new URL("./composite-worker.ts", import.meta.url), { type: "module" });
  const { layout, cameraSize, box, fps } = options;
  worker.postMessage({ screen, camera, writable: generator.writable, layout, cameraSize, box, fps }, [
    screen as unknown as Transferable,
    camera as unknown as Transferable,
    generator.writable as unknown as Transferable,
  ]);
  return {
    track: generator,
    inWorker: true,
    stop() {
      worker.postMessage("stop");
      generator.stop();
      setTimeout(() => worker.terminate(), 500);
    },
  };
}

function hiddenVideo(track: MediaStreamTrack): HTMLVideoElement {
  const video = document.createElement("video");
  video.muted = true;
  video.playsInline = true;
  showLive(video, new MediaStream([track]));
  void video.play().catch(() => undefined);
  return video;
}

function onPage(options: ComposeOptions): ComposedTake {
  const screen = hiddenVideo(options.screen);
  const camera = hiddenVideo(options.camera);
  const canvas = document.createElement("canvas");
  canvas.width = 2;
  canvas.height = 2;
  const context = canvas.getContext("2d", { alpha: false })!;
  const output = canvas.captureStream(options.fps).getVideoTracks()[0]!;
  const every = 1000 / options.fps;
  let fitted: ReturnType<typeof fitArrangement> | null = null;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let stopped = false;
  let next = performance.now();
  // A schedule that catches up after a late turn but never runs ahead.
  const draw = () => {
    if (stopped) return;
    const now = performance.now();
    next += every;
    if (next < now) next = now + every - ((now - next) % every);
    timer = setTimeout(draw, next - now);
    if (screen.videoWidth === 0) return;
    const screenSize = { width: screen.videoWidth, height: screen.videoHeight };
    const hasCamera = camera.videoWidth > 0;
    const cameraSize = hasCamera ? { width: camera.videoWidth, height: camera.videoHeight } : CAMERA_UNTIL_KNOWN;
    if (!fitted || fitted.screenSize.width !== screenSize.width || fitted.screenSize.height !== screenSize.height || fitted.cameraSize.width !== cameraSize.width || fitted.cameraSize.height !== cameraSize.height) {
      fitted = fitArrangement(options.layout, options.cameraSize, screenSize, cameraSize, options.box);
      canvas.width = fitted.width;
      canvas.height = fitted.height;
    }
    drawComposed(context, fitted, screen, hasCamera ? camera : null);
  };
  draw();
  return {
    track: output,
    inWorker: false,
    stop() {
      stopped = true;
      clearTimeout(timer);
      output.stop();
      for (const video of [screen, camera]) {
        video.pause();
        showLive(video, null);
      }
    },
  };
}
