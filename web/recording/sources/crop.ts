// A captured track cut down to a region: in a worker where the webview has
// track processors (it keeps working while the window is hidden), else by
// drawing into a canvas on the page (which pauses while hidden).
import { cropRect, effectiveRegion, type Region } from "./region";
import { showLive } from "../../base/devices/videos-on-leave";

export interface CroppedTrack {
  track: MediaStreamTrack;
  worksInBackground: boolean;
  stop(): void;
}

type Processor = new (init: { track: MediaStreamTrack }) => { readable: ReadableStream<VideoFrame> };
type Generator = new (init: { kind: "video" }) => MediaStreamTrack & { writable: WritableStream<VideoFrame> };

export function cropTrack(track: MediaStreamTrack, region: Region | null | undefined, fps = 30, options: { onPage?: boolean } = {}): CroppedTrack {
  const wanted = effectiveRegion(region);
  if (!wanted) return { track, worksInBackground: true, stop: () => track.stop() };
  const scope = globalThis as { MediaStreamTrackProcessor?: Processor; MediaStreamTrackGenerator?: Generator };
  if (!options.onPage && scope.MediaStreamTrackProcessor && scope.MediaStreamTrackGenerator) {
    const processor = new scope.MediaStreamTrackProcessor({ track });
    const generator = new scope.MediaStreamTrackGenerator({ kind: "video" });
    const worker = new Worker(new URL("./crop-worker.ts", import.meta.url), { type: "module" });
    worker.postMessage({ readable: processor.readable, writable: generator.writable, region: wanted }, [
      processor.readable as unknown as Transferable,
      generator.writable as unknown as Transferable,
    ]);
    return {
      track: generator,
      worksInBackground: true,
      stop() {
        generator.stop();
        track.stop();
        setTimeout(() => worker.terminate(), 500);
      },
    };
  }
  const video = document.createElement("video");
  video.muted = true;
  video.playsInline = true;
  showLive(video, new MediaStream([track]));
  void video.play().catch(() => undefined);
  const canvas = document.createElement("canvas");
  canvas.width = 2;
  canvas.height = 2;
  const context = canvas.getContext("2d", { alpha: false })!;
  const copy = canvas.captureStream(fps).getVideoTracks()[0]!;
  const timer = setInterval(() => {
    if (video.videoWidth === 0) return;
    const rect = cropRect(wanted, video.videoWidth, video.videoHeight);
    if (canvas.width !== rect.width || canvas.height !== rect.height) {
      canvas.width = rect.width;
      canvas.height = rect.height;
    }
    context.drawImage(video, rect.x, rect.y, rect.width, rect.height, 0, 0, rect.width, rect.height);
  }, 1000 / fps);
  return {
    track: copy,
    worksInBackground: false,
    stop() {
      clearInterval(timer);
      copy.stop();
      // The video lets go of the track before it stops, which can otherwise hang the web view's
      // media pipeline.
      showLive(video, null);
      track.stop();
    },
  };
}
