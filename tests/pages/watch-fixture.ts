// What the watch page's tests look for in its player.
import type { Frame, Page } from "playwright-core";

/** The watch page's video element's state, or null while it has none. */
export function videoState(page: Page | Frame): Promise<{ time: number; frames: number; paused: boolean; seekableEnd: number } | null> {
  return page.evaluate(() => {
    const video = document.querySelector("velmora-watch-page")?.shadowRoot?.querySelector("video");
    if (!video) return null;
    const seekable = video.seekable;
    return {
      time: video.currentTime,
      frames: video.getVideoPlaybackQuality?.().totalVideoFrames ?? 0,
      paused: video.paused,
      seekableEnd: seekable.length ? seekable.end(seekable.length - 1) : 0,
    };
  });
}

/**
 * Waits until the watch page's video plays: its time moves on by a second from where it was first
 * seen moving, with frames decoded on the way.
 */
export async function plays(page: Page | Frame, timeout = 60_000): Promise<void> {
  await page.evaluate(() => delete (window as unknown as { playedFrom?: number }).playedFrom);
  await page.waitForFunction(
    () => {
      const video = document.querySelector("velmora-watch-page")?.shadowRoot?.querySelector("video");
      if (!video || video.paused || video.currentTime === 0) return false;
      const w = window as unknown as { playedFrom?: number };
      w.playedFrom ??= video.currentTime;
      return video.currentTime > w.playedFrom + 1 && (video.getVideoPlaybackQuality?.().totalVideoFrames ?? 0) > 10;
    },
    null,
    { timeout, polling: 100 },
  );
}
