import { deepQueryAll } from "../deep";

// When the page goes (a reload, its window closing), every video first lets go of the live stream
// it shows. A page going away ends its streams' tracks with the videos still on them, and the web
// view's media pipeline can then hang the page's process for good (its video sink waits on the
// page's thread while that thread waits on the sink). A video let go of first tears down cleanly.

/** Videos outside the page (drawn from into canvases) that show a live stream now. */
const offPage = new Set<HTMLVideoElement>();

/**
 * Shows `stream` in a video the page doesn't hold (one drawn from into a canvas), or lets it go
 * with null; such a video is let go of when the page goes, as the page's own are.
 */
export function showLive(video: HTMLVideoElement, stream: MediaStream | null): void {
  video.srcObject = stream;
  if (stream) offPage.add(video);
  else offPage.delete(video);
}

export function releaseVideosOnLeave(): () => void {
  const release = () => {
    for (const video of [...offPage, ...deepQueryAll<HTMLVideoElement>("video")]) if (video.srcObject) video.srcObject = null;
    offPage.clear();
  };
  window.addEventListener("pagehide", release);
  return () => window.removeEventListener("pagehide", release);
}
