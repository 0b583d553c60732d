// Pictures for our recorder where the webview can't read a track's frames
// directly: a muted, hidden video element plays the track and every frame it
// presents becomes a VideoSample, stamped on the recording's clock.
import { VideoSample, VideoSampleSource } from "mediabunny";
import type { Pump } from "./sound-pump";

/** Frames the encoder hasn't taken yet beyond this are dropped, so a slow machine records fewer frames rather than lagging. */
const MAX_QUEUED = 4;

export function framePump(track: MediaStreamTrack, source: VideoSampleSource, onError: (error: unknown) => void): Pump & { readonly offered: number } {
  const video = document.createElement("video");
  video.muted = true;
  video.playsInline = true;
  video.setAttribute("aria-hidden", "true");
  video.style.cssText = "position:fixed;left:-10000px;top:0;width:2px;height:2px;opacity:0;pointer-events:none";
  let handle = 0;
  let stopped = false;
  let queued = 0;
  let offered = 0;
  let lastSec = -1;
  let feeding: Promise<void> = Promise.resolve();
  let zero = 0;

  const onFrame = () => {
    if (stopped) return;
    handle = video.requestVideoFrameCallback(onFrame);
    offered++;
    if (queued >= MAX_QUEUED || video.videoWidth === 0) return;
    const sec = Math.max(0, (performance.now() - zero) / 1000);
    if (sec <= lastSec) return;
    lastSec = sec;
    let frame: VideoFrame;
    try {
      frame = new VideoFrame(video, { timestamp: Math.round(sec * 1e6) });
    } catch {
      return; // no picture yet
    }
    const sample = new VideoSample(frame);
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
    get offered() {
      return offered;
    },
    async start(zeroMs) {
      zero = zeroMs;
      video.srcObject = new MediaStream([track]);
      document.body.append(video);
      handle = video.requestVideoFrameCallback(onFrame);
      await video.play();
    },
    async stop() {
      stopped = true;
      video.cancelVideoFrameCallback(handle);
      await feeding;
      video.pause();
      video.srcObject = null;
      video.remove();
    },
  };
}
