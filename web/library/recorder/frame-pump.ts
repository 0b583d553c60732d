// Pictures for our recorder where the webview can't read a track's frames
// directly: a muted, hidden video element plays the track and its picture is
// taken at the track's frame rate, stamped on the recording's clock. The
// element's frame callback would be the natural clock, but WebKitGTK calls it
// only once or twice for a camera's stream, so a schedule that catches up but
// never runs ahead takes its place.
import { VideoSample, VideoSampleSource } from "mediabunny";
import { firstSample, type Pump } from "./sound-pump";
import { showLive } from "../../base/devices/videos-on-leave";

/** Frames the encoder hasn't taken yet beyond this are dropped, so a slow machine records fewer frames rather than lagging. */
const MAX_QUEUED = 4;

export function framePump(track: MediaStreamTrack, source: VideoSampleSource, onError: (error: unknown) => void): Pump & { readonly offered: number } {
  const video = document.createElement("video");
  video.muted = true;
  video.playsInline = true;
  video.setAttribute("aria-hidden", "true");
  video.style.cssText = "position:fixed;left:0;top:0;width:2px;height:2px;opacity:0;pointer-events:none";
  const fps = track.getSettings().frameRate || 30;
  const every = 1000 / fps;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let stopped = false;
  let queued = 0;
  let offered = 0;
  let feeding: Promise<void> = Promise.resolve();
  let zero = 0;
  let next = 0;
  const first = firstSample();

  const take = () => {
    if (stopped) return;
    const now = performance.now();
    next += every;
    if (next < now) next = now + every - ((now - next) % every);
    timer = setTimeout(take, next - now);
    if (video.videoWidth === 0) return;
    offered++;
    if (queued >= MAX_QUEUED) return;
    let frame: VideoFrame;
    try {
      frame = new VideoFrame(video, { timestamp: Math.round(Math.max(0, now - zero) * 1000) });
    } catch {
      return; // no picture yet
    }
    const sample = new VideoSample(frame);
    first.arrived();
    queued++;
    feeding = feeding.then(() => source.add(sample)).then(
      () => {
        queued--;
        sample.close();
      },
      (error: unknown) => {
        queued--;
        sample.close();
        if (!stopped) onError(error);
      },
    );
  };

  return {
    flowing: first.promise,
    get offered() {
      return offered;
    },
    async start(zeroMs) {
      zero = zeroMs;
      showLive(video, new MediaStream([track]));
      document.body.append(video);
      await video.play();
      next = performance.now();
      take();
    },
    async stop() {
      stopped = true;
      clearTimeout(timer);
      await feeding;
      video.pause();
      showLive(video, null);
      video.remove();
    },
  };
}
